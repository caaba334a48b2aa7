ovex_add_test(NAME ConsoleLoop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConsoleLoop_test.cpp LIBS ovex_app)
ovex_add_test(NAME OvexCore_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OvexCore_test.cpp ${CMAKE_CURRENT_LIST_DIR}/OvexCore_Config_test.cpp LIBS ovex_app)
ovex_add_test(NAME OvexController_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OvexController_test.cpp LIBS ovex_app)
ovex_add_fuzz(NAME config_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/OvexCore_ConfigFuzz.cpp LIBS ovex_app
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/config_fuzz)
