ovex_add_test(NAME ComMessage_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComMessage_test.cpp
  LIBS ovex_commessage)
ovex_add_fuzz(NAME commessage_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComMessageFuzz.cpp LIBS ovex_commessage
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/commessage_fuzz)
