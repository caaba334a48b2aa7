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

# The auth client against a local auth server (a second stack on a socketpair);
# certificates signed with the test master key.
ovex_add_test(NAME Auth_Client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Auth_Client_test.cpp
  LIBS ovex_authclient ovex_wcomlink ovex_wcomnetwork ovex_wcomtransport ovex_wcomdevice ovex_wcomsession
  ovex_ownertrust TIMEOUT 300)
target_include_directories(Auth_Client_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)

if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME Auth_Client_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/Auth_Client_fuzz.cpp LIBS ovex_authclient
                SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds/auth)
endif()

# The auth client on the real cloud client, over loopback TCP to an auth server of our own stack.
ovex_add_test(NAME Auth_Client_Cloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Auth_Client_Cloud_test.cpp
  LIBS ovex_authclient_cloud ovex_cloudclient ovex_ownertrust TIMEOUT 300)
target_include_directories(Auth_Client_Cloud_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
