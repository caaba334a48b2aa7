ovex_add_test(NAME ComValue_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComValue_test.cpp LIBS ovex_comvalue)
ovex_add_test(NAME ComID_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComID_test.cpp LIBS ovex_comvalue)
ovex_add_fuzz(NAME comvalue_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComValueFuzz.cpp LIBS ovex_comvalue
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/comvalue_fuzz)
