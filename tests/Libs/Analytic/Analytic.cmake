ovex_add_test(NAME OAS_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OAS_test.cpp LIBS ovex_analytic)
