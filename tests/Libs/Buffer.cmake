ovex_add_test(NAME Buffer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Buffer_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Memory_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/BitHelper_test.cpp
  LIBS ovex_base)
