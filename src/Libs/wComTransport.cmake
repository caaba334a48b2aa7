# The transport: message queue, resends, time-outs, answer pairing and delivery
# to the devices. wComDevice.cpp is a stand-in holding only what the transport
# calls, until the device endpoint component replaces it.
add_library(ovex_wcomtransport STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/wComTransport.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/wComDevice.cpp)
target_link_libraries(ovex_wcomtransport PUBLIC ovex_commessage)
