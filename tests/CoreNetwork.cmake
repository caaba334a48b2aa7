# The core's network clients (start-up step 6).
ovex_add_test(NAME OvexCore_NetworkClients_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OvexCore_NetworkClients_test.cpp LIBS ovex_corenet)
add_dependencies(OvexCore_NetworkClients_test ovex_ntp_responder)
