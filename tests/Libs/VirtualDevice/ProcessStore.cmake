# Tests of the process store: validation, revisions, tombstones and making room
# on a temporary data folder.
ovex_add_test(NAME ProcessStore_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProcessStore_test.cpp
  LIBS ovex_processstore)
