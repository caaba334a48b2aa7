ovex_add_test(NAME ComMessage_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComMessage_test.cpp
  LIBS ovex_commessage)
