# The transport: message queue, resends, time-outs, answer pairing and delivery
# to the devices (ovex_wcomdevice).
add_library(ovex_wcomtransport STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/wComTransport.cpp)
target_link_libraries(ovex_wcomtransport PUBLIC ovex_commessage ovex_wcomdevice)
