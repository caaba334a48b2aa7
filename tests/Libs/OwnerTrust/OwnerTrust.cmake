# Key checks and attestation; certificates are made with OpenSSL keys and the test master key.
ovex_add_test(NAME OwnerTrust_Key_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrust_Key_test.cpp
  LIBS ovex_ownertrust TIMEOUT 600)

if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME ownertrust_key_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrustKeyFuzz.cpp LIBS ovex_ownertrust
    SEED_DIRS ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption/keys)
endif()
