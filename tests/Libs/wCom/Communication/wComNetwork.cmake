ovex_add_test(NAME wComNetwork_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wComNetwork_test.cpp LIBS ovex_wcomnetwork)

if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME wComNetwork_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/wComNetwork_fuzz.cpp LIBS ovex_wcomnetwork
                SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds/header)
endif()
