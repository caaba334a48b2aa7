# Containers, strings and the URL splitter.
ovex_add_test(NAME LinkedList_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinkedList_test.cpp LIBS ovex_base)
ovex_add_test(NAME wString_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wString_test.cpp LIBS ovex_base)
ovex_add_test(NAME strlib_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/strlib_test.cpp LIBS ovex_base)
ovex_add_test(NAME yuarel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/yuarel_test.cpp LIBS ovex_base)
ovex_add_fuzz(NAME yuarel_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/yuarelFuzz.cpp LIBS ovex_base
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/yuarel_fuzz)
