# Modbus through external daemon programs: the daemon link, shared masters and
# their registry, the device model "MBS" and the service "Modbus".
add_library(ovex_modbus STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Modbus/ModbusDaemon.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Modbus/ModbusMaster.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Modbus/ModbusDevice.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Modbus/ModbusService.cpp)
target_link_libraries(ovex_modbus PUBLIC ovex_base ovex_linux ovex_json ovex_comvalue ovex_virtualdevice ovex_services)
# Combined register values are single-precision products and sums: no fused
# multiply-add, so every target computes the same value.
target_compile_options(ovex_modbus PRIVATE -ffp-contract=off)
