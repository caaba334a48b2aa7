# The shared code of the definition engines over a kind of the test's own.
ovex_add_test(NAME EngineDefs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EngineDefs_test.cpp
  LIBS ovex_enginedefs)
