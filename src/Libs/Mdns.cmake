# The mDNS browser over its own IPv4 and IPv6 multicast sockets.
add_library(ovex_mdns STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Mdns/Mdns_Browser.cpp)
target_link_libraries(ovex_mdns PUBLIC ovex_dnsmessage ovex_base)
