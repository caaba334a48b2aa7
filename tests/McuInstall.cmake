# The first-boot board install: its state machine on an injected clock, and the
# ROM name parser under libFuzzer.
ovex_add_test(NAME McuInstall_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/McuInstall_test.cpp LIBS ovex_app)
ovex_add_fuzz(NAME rom_name_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/McuInstall_RomNameFuzz.cpp LIBS ovex_app
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/rom_name_fuzz)
