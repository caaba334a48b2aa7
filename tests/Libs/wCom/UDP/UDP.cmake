# The UDP endpoints against python3 and socat across two network namespaces.
ovex_add_test(NAME UDPEndpoint_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/UDPEndpoint_test.cpp
  LIBS ovex_udpendpoint TIMEOUT 180)
ovex_add_fuzz(NAME udp_datagram_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/UDPDatagramFuzz.cpp LIBS ovex_udpendpoint)
