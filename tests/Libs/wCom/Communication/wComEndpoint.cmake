# Device endpoints, segmented transfers and sessions: two stacks over a
# socketpair, and a lone device fed by hand. "Sign" is checked with openssl.
ovex_add_test(NAME wComEndpoint_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wComEndpoint_test.cpp
  LIBS ovex_wcomlink ovex_wcomnetwork ovex_wcomtransport ovex_wcomdevice ovex_wcomsession ovex_authclient ovex_comkey
  ovex_ownertrust TIMEOUT 300)
target_include_directories(wComEndpoint_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)

ovex_add_fuzz(NAME wComDevice_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/wComDevice_fuzz.cpp
  LIBS ovex_wcomnetwork ovex_wcomtransport ovex_wcomdevice ovex_wcomsession ovex_authclient ovex_comkey
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds/device)

# Encrypted-child bodies and signed bodies, cross-checked with OpenSSL.
ovex_add_test(NAME wComSessionCrypto_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wComSessionCrypto_test.cpp
  LIBS ovex_wcomtransport ovex_wcomdevice ovex_wcomsession ovex_authclient ovex_ownertrust TIMEOUT 300)
target_include_directories(wComSessionCrypto_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
