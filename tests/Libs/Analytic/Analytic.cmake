# The mail hash, and the uploader against the analytics stand-in of tools/webapi over HTTPS.
ovex_add_test(NAME OAS_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OAS_test.cpp ${CMAKE_CURRENT_LIST_DIR}/OAS_Upload_test.cpp
  LIBS ovex_analytic TIMEOUT 300)
target_include_directories(OAS_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/webapi ${CMAKE_SOURCE_DIR}/tests)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME OAS_outcome_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/OASOutcomeFuzz.cpp LIBS ovex_analytic
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/OAS_outcome_fuzz)
endif()
