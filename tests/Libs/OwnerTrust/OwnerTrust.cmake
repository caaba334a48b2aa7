# Key checks and attestation; certificates are made with OpenSSL keys and the test master key.
ovex_add_test(NAME OwnerTrust_Key_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrust_Key_test.cpp
  LIBS ovex_ownertrust TIMEOUT 600)

if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME ownertrust_key_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrustKeyFuzz.cpp LIBS ovex_ownertrust
    SEED_DIRS ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption/keys)
  ovex_add_fuzz(NAME rights_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/RightsFuzz.cpp LIBS ovex_ownertrust
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds/rights)
  ovex_add_fuzz(NAME ownertrust_store_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrustStoreFuzz.cpp
    LIBS ovex_ownertrust SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds/store)
endif()

# Rights strings, the group file and the gates; the owner record and its file.
ovex_add_test(NAME OwnerTrust_Authorize_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrust_Authorize_test.cpp
  LIBS ovex_ownertrust TIMEOUT 300)
ovex_add_test(NAME OwnerTrust_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrust_test.cpp LIBS ovex_ownertrust
  TIMEOUT 300)

# The ownership module and the UnsafeMode window.
ovex_add_test(NAME OwnerTrust_Module_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrust_Module_test.cpp
  LIBS ovex_ownertrust TIMEOUT 120)

# Share records and the share table, with python-made, openssl-signed records.
ovex_add_test(NAME OwnerTrust_Share_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrust_Share_test.cpp
  LIBS ovex_ownertrust TIMEOUT 600)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME ownertrust_share_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrustShareFuzz.cpp
    LIBS ovex_ownertrust SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds/share)
endif()

# Share binding, mail certificates and the ownership channel; the cloud sync.
ovex_add_test(NAME OwnerTrust_ShareBind_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrust_ShareBind_test.cpp
  LIBS ovex_ownertrust_cloud TIMEOUT 600)
ovex_add_test(NAME OwnerTrust_CloudSync_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrust_CloudSync_test.cpp
  LIBS ovex_ownertrust_cloud ovex_wcomlink ovex_wcomnetwork ovex_wcomtransport ovex_wcomdevice TIMEOUT 600)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME ownertrust_channel_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrustChannelFuzz.cpp
    LIBS ovex_ownertrust_cloud SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds/channel)
  ovex_add_fuzz(NAME ownertrust_getpublickey_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrustCloudSyncFuzz.cpp
    LIBS ovex_ownertrust_cloud SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds/getpublickey)
endif()

# The enrolment crypto layer and SPAKE2+: published vectors and the python peer.
ovex_add_test(NAME MatterCrypto_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/MatterCrypto_test.cpp
  LIBS ovex_mattercrypto TIMEOUT 300)
ovex_add_test(NAME OwnerTrust_Passcode_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrust_Passcode_test.cpp
  LIBS ovex_ownertrust TIMEOUT 300)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME passcode_verifier_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/PasscodeVerifierFuzz.cpp
    LIBS ovex_ownertrust SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds/verifier)
endif()
ovex_add_test(NAME OwnerTrust_Enrollment_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrust_Enrollment_test.cpp
  LIBS ovex_ownertrust TIMEOUT 600)
ovex_add_test(NAME OwnerTrust_EnrollSession_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrust_EnrollSession_test.cpp
  LIBS ovex_ownertrust_cloud TIMEOUT 120)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME enrollment_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/EnrollmentFuzz.cpp LIBS ovex_ownertrust
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds/enrollment)
endif()

# The factory console: its replies, the master-signed device certificate and the
# verifier proved against the python prover.
ovex_add_test(NAME OwnerTrust_Factory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrust_Factory_test.cpp
  LIBS ovex_ownertrust TIMEOUT 300)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME ownertrust_factory_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnerTrustFactoryFuzz.cpp
    LIBS ovex_ownertrust SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds/factory)
endif()
