# The first-boot board install: its state machine on an injected clock, and the
# ROM name parser under libFuzzer.
ovex_add_test(NAME McuInstall_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/McuInstall_test.cpp LIBS ovex_app)
ovex_add_fuzz(NAME rom_name_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/McuInstall_RomNameFuzz.cpp LIBS ovex_app
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/rom_name_fuzz)
# The install against the board simulator program on a pseudo-terminal and the hardware service.
ovex_add_test(NAME McuInstall_Board_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/McuInstall_Board_test.cpp
  LIBS ovex_app TIMEOUT 300)
add_dependencies(McuInstall_Board_test ovex-board)
target_compile_definitions(McuInstall_Board_test PRIVATE OVEX_BOARD_PROGRAM="$<TARGET_FILE:ovex-board>")
target_include_directories(McuInstall_Board_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/Hardware
  ${CMAKE_SOURCE_DIR}/tests/Libs/VirtualDevice)
