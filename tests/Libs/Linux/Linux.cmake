ovex_add_test(NAME Args_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Args_test.cpp ${CMAKE_CURRENT_LIST_DIR}/SystemRoot_test.cpp LIBS ovex_linux)

ovex_add_test(NAME Daemon_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Daemon_test.cpp LIBS ovex_linux TIMEOUT 120)
add_dependencies(Daemon_test ovex_daemon_helper)
target_compile_definitions(Daemon_test PRIVATE OVEX_DAEMON_HELPER="$<TARGET_FILE:ovex_daemon_helper>")
ovex_add_fuzz(NAME args_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ArgsFuzz.cpp LIBS ovex_linux
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/args_fuzz)

# GPIO lines, LEDs and the button on a fake sysfs tree.
ovex_add_test(NAME Gpio_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Gpio_test.cpp LIBS ovex_linux)
