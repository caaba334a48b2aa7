ovex_add_test(NAME OptimumStart_Plan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptimumStart_Plan_test.cpp
  LIBS ovex_optimumstart
  TIMEOUT 300)

ovex_add_test(NAME OptimumStart_ClosedLoop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptimumStart_ClosedLoop_test.cpp
  LIBS ovex_optimumstart
  TIMEOUT 600)

ovex_add_test(NAME OptimumStart_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptimumStart_Model_test.cpp ${CMAKE_CURRENT_LIST_DIR}/OptimumStart_ModelFile_test.cpp
  LIBS ovex_optimumstart
  TIMEOUT 300)

ovex_add_fuzz(NAME optimumstart_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptimumStartFuzz.cpp
  LIBS ovex_optimumstart
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds)
