# Tests of the process store on a temporary data folder: validation, revisions,
# tombstones and making room; crash points of process files through the File
# seam and SIGKILL trials; saves against python3-jsonschema with a schema of the
# process limits and python's compact JSON text (Debian's /usr/bin/python3).
ovex_add_test(NAME ProcessStore_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ProcessStore_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessStoreOracle_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessStoreCrash_test.cpp
  LIBS ovex_processstore)

# The libFuzzer target of saves and deletes over a planted file of the store.
ovex_add_fuzz(NAME processstore_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProcessStoreFuzz.cpp
  LIBS ovex_processstore
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz_seeds
  ARGS -max_len=20000)
