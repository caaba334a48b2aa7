# Peripherals, their per-type settings and sensor curves, the board link, the
# "IO" device model and the hardware service.
add_library(ovex_hardware STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Hardware/SensorCurve.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Hardware/PeripheralTypes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Hardware/Peripheral.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Hardware/Hardware.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Hardware/Hardware_IO.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Hardware/HardwareMaster.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Hardware/HardwareService.cpp)
target_link_libraries(ovex_hardware PUBLIC ovex_quellix_bootloader ovex_hwfs ovex_comvalue ovex_json ovex_virtualdevice ovex_wcomlink ovex_wcomnetwork ovex_wcomtransport ovex_wcomdevice ovex_services ovex_ntpclient ovex_oledservice)
