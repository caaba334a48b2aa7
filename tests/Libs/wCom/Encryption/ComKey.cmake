# RSA keys, certificates, private keys and the wrap key. The OpenSSL
# cross-checks and key generations take seconds under the sanitizers.
ovex_add_test(NAME ComKey_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComKey_test.cpp LIBS ovex_comkey TIMEOUT 600)
ovex_add_test(NAME ComPublicKey_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComPublicKey_test.cpp LIBS ovex_comkey
  TIMEOUT 600)
ovex_add_test(NAME ComPrivateKey_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComPrivateKey_test.cpp LIBS ovex_comkey
  TIMEOUT 600)

# Fuzz targets of the readers of outside input (DER keys, certificate and private-key records).
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME comkey_der_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComKeyFuzz.cpp LIBS ovex_comkey)
  ovex_add_fuzz(NAME compublickey_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComPublicKeyFuzz.cpp LIBS ovex_comkey
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/keys)
  ovex_add_fuzz(NAME comprivatekey_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComPrivateKeyFuzz.cpp LIBS ovex_comkey)
endif()
