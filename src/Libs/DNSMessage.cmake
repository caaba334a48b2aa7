# The DNS message builder and reader (no sockets, no allocation).
add_library(ovex_dnsmessage STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Mdns/DNS_Message.cpp)
target_link_libraries(ovex_dnsmessage PUBLIC ovex_includes)
