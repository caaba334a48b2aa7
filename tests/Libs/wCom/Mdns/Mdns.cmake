# The DNS message codec (checked against python3-zeroconf's codec) and the mDNS
# browser (merging, and a peer test over a veth pair with a zeroconf responder).
ovex_add_test(NAME DNS_Message_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DNS_Message_test.cpp LIBS ovex_dnsmessage)
ovex_add_test(NAME Mdns_Browser_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Mdns_Browser_test.cpp LIBS ovex_mdns)
target_include_directories(Mdns_Browser_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME DNS_Message_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/DNS_Message_fuzz.cpp
    LIBS ovex_mdns SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds)
endif()
