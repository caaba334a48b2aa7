ovex_add_test(NAME ConsoleLoop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConsoleLoop_test.cpp LIBS ovex_app)
