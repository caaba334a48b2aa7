# Identifiers, Base64, hexadecimal text, checksums and pseudo-random numbers.
if(NOT OVEX_DEPENDENCY_FREE_ONLY)
  find_package(ZLIB REQUIRED)  # the reference of crc_test
endif()
ovex_add_test(NAME uuid_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/uuid_test.cpp LIBS ovex_base)
ovex_add_test(NAME base64_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base64_test.cpp LIBS ovex_base)
ovex_add_test(NAME hex_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/hex_test.cpp LIBS ovex_base)
ovex_add_test(NAME crc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/crc_test.cpp LIBS ovex_base ZLIB::ZLIB)
ovex_add_test(NAME random_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/random_test.cpp LIBS ovex_base)
ovex_add_fuzz(NAME encodings_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/EncodingsFuzz.cpp LIBS ovex_base
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/encodings_fuzz)
