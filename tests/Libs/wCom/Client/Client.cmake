# The cloud stream link over scripted operations and loopback TCP peers.
ovex_add_test(NAME DataLink_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DataLink_test.cpp LIBS ovex_datalink ovex_tcpclient)

if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME DataLink_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/DataLink_fuzz.cpp LIBS ovex_datalink
                SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds)
endif()

# The cloud client on an injected clock, and end to end over loopback TCP
# against a central server of our own stack; digests checked by python3.
ovex_add_test(NAME CloudClient_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudClient_test.cpp LIBS ovex_cloudclient
  TIMEOUT 300)

if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME CloudClient_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudClient_fuzz.cpp LIBS ovex_cloudclient
                SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds/cloudclient)
endif()
