# The cloud client: the router link (TCP, DataLink, network layer, bus
# interface "Cloud"), the cloud networks and sessions, the central session's
# heartbeat and data, and the link watchdog.
add_library(ovex_cloudclient STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Client/CloudClient.cpp)
target_link_libraries(ovex_cloudclient PUBLIC ovex_bridge ovex_datalink ovex_tcpclient ovex_wcomnetwork
  ovex_wcomtransport ovex_wcomdevice ovex_wcomsession ovex_json ovex_digest ovex_base)
