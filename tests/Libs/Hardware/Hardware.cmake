# Peripheral types and sensor curves; numpy.interp (Debian's python3-numpy) as the curve oracle.
ovex_add_test(NAME PeripheralTypes_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PeripheralTypes_test.cpp LIBS ovex_hardware)
target_compile_definitions(PeripheralTypes_test PRIVATE OVEX_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}")
ovex_add_fuzz(NAME peripheral_settings_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/PeripheralSettingsFuzz.cpp LIBS ovex_hardware)

# The board link against the board simulator in-process on one injected clock.
ovex_add_test(NAME HardwareLink_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/HardwareLink_test.cpp
  LIBS ovex_hardware ovex_boardsim ovex_logics TIMEOUT 300)
target_include_directories(HardwareLink_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
target_compile_definitions(HardwareLink_test PRIVATE OVEX_BOARD_PROGRAM="$<TARGET_FILE:ovex-board>")
add_dependencies(HardwareLink_test ovex-board)
ovex_add_fuzz(NAME board_message_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/BoardMessageFuzz.cpp LIBS ovex_hardware)

# The firmware updater against the simulator's bootloader and the HTTPS download host.
ovex_add_test(NAME FirmwareUpdate_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/FirmwareUpdate_test.cpp
  LIBS ovex_hardware ovex_boardsim TIMEOUT 300)
target_include_directories(FirmwareUpdate_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
