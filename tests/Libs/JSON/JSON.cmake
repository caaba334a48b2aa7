ovex_add_test(NAME JSON_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/JSON_test.cpp ${CMAKE_CURRENT_LIST_DIR}/jansson_extend_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/json_extend_test.cpp
  LIBS ovex_json)
