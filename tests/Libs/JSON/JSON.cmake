ovex_add_test(NAME JSON_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/JSON_test.cpp ${CMAKE_CURRENT_LIST_DIR}/jansson_extend_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/json_extend_test.cpp
  LIBS ovex_json)
# Inputs beyond the shared text buffer's 4096 bytes, for the path segments.
ovex_add_fuzz(NAME json_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/JSONFuzz.cpp LIBS ovex_json
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/json_fuzz
  ARGS -max_len=12288)
