# The message bus: distribution, queues of copies, the transport behind "BUS"
# and the bus list.
ovex_add_test(NAME Bridge_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Bridge_test.cpp LIBS ovex_bridge)
