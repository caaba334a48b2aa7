# The cooperative runtime: clocks, worker, timed callbacks, event hooks.
ovex_add_test(NAME portability_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/portability_test.cpp LIBS ovex_base)
ovex_add_test(NAME StateMachineWorker_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/StateMachineWorker_test.cpp LIBS ovex_base)
ovex_add_test(NAME Scheduler_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Scheduler_test.cpp LIBS ovex_base)
ovex_add_test(NAME EventHooks_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventHooks_test.cpp LIBS ovex_base)
