# The transport: message queue, resends, time-outs, answer pairing and delivery
# to the devices; built in ovex_wcomendpoint (wComDevice.cmake).
add_library(ovex_wcomtransport INTERFACE)
target_link_libraries(ovex_wcomtransport INTERFACE ovex_wcomendpoint)
