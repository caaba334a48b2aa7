# The Modbus daemon link against a scripted fake daemon (python3), masters and
# their registry, the combine modes against python's struct, "MBS" devices, and
# a master device through the daemon stand-in to a pymodbus TCP server.
ovex_add_test(NAME Modbus_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ModbusDaemon_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModbusDevice_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModbusPeer_test.cpp
  LIBS ovex_modbus TIMEOUT 300)
add_dependencies(Modbus_test ModbusDaemon)
target_include_directories(Modbus_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)

# The libFuzzer target of daemon frames (master and slave routing) and "MBS" device data.
ovex_add_fuzz(NAME modbus_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModbusFuzz.cpp
  LIBS ovex_modbus SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds)
