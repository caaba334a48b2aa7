# Digests and the AES wrapper.
ovex_add_test(NAME Digest_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Digest_test.cpp LIBS ovex_base ovex_digest)
ovex_add_test(NAME AES_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/AES_test.cpp LIBS ovex_encryption)
ovex_add_test(NAME Pbkdf2_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Pbkdf2_test.cpp LIBS ovex_encryption)
