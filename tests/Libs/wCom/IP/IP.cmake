# Sockets, the stream clients, the resolver and the SNTP client. The peer tests
# move into a private network namespace of their own (NetTest.h).
ovex_add_test(NAME Socket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Socket_test.cpp LIBS ovex_tcpclient ovex_udpclient)
ovex_add_test(NAME Ovex_DNSClient_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Ovex_DNSClient_test.cpp LIBS ovex_dnsclient)
ovex_add_test(NAME TLSClient_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLSClient_test.cpp LIBS ovex_tlsclient)
ovex_add_test(NAME NTPClient_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/NTPClient_test.cpp LIBS ovex_ntpclient)
add_dependencies(NTPClient_test ovex_ntp_responder)

if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME Ovex_DNSClient_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/Ovex_DNSClient_fuzz.cpp LIBS ovex_dnsclient
                SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds/dns-reply)
endif()
