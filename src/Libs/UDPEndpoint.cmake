# The UDP endpoints: framed messages in broadcast and multicast datagrams.
add_library(ovex_udpendpoint STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/UDP/UDPEndpoint.cpp)
target_link_libraries(ovex_udpendpoint PUBLIC ovex_wcomlink ovex_commessage ovex_base)
