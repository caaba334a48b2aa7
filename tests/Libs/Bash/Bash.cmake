# The shell session over a lone device's core session, with a test script as the shell.
ovex_add_test(NAME Bash_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Bash_test.cpp
  LIBS ovex_coresessions ovex_wcomtransport TIMEOUT 180)
target_include_directories(Bash_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
