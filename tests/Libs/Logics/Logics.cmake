# The logic engine and its block types. Python3 (json, math, struct) is the
# reference for storage files, the arithmetic blocks and the sine generator.
ovex_add_test(NAME Logic_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Logic_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogicProgram_test.cpp
  LIBS ovex_logics)
ovex_add_test(NAME LogicGateBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Gates/GateBlocks_test.cpp
  LIBS ovex_logics)
ovex_add_test(NAME LogicArithmeticBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Arithmetic/ArithmeticBlocks_test.cpp
  LIBS ovex_logics)

# Logic_Read and the block readers take program JSON from outside: a libFuzzer
# target over whole programs, seeded with two programs that use every built type.
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME logic_read_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogicFuzz.cpp
    LIBS ovex_logics
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz)
endif()
