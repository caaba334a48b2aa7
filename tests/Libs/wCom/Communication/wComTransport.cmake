ovex_add_test(NAME wComTransport_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wComTransport_test.cpp LIBS ovex_wcomtransport)
# Two stacks over a socketpair and a pseudo-terminal pair.
ovex_add_test(NAME wComStack_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wComStack_test.cpp
  LIBS ovex_wcomlink ovex_wcomnetwork ovex_wcomtransport)
