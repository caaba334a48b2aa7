# Ownership and trust: key checks, owner key intake and device attestation; the
# owner record and its file; rights strings and the access gates.
add_library(ovex_ownertrust STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_Key.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_Attest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_Store.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_Share.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_ShareRecords.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/Rights.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_Rights.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_Authorize.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_Module.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_UnsafeMode.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_Passcode.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_Enrollment.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_Factory.cpp)
target_link_libraries(ovex_ownertrust PUBLIC ovex_comkey ovex_commessage ovex_json ovex_mattercrypto ovex_base)

# Share binding, mail certificates and the ownership channel, and the cloud sync
# of owner and share certificates: they talk to the auth server and the core
# session, so they stand above the auth client.
add_library(ovex_ownertrust_cloud STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_ShareBind.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_ShareChannel.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_CloudSync.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_EnrollSession.cpp)
target_link_libraries(ovex_ownertrust_cloud PUBLIC ovex_ownertrust ovex_authclient ovex_cloudclient ovex_wcomsession ovex_json ovex_base)

# The crypto layer of enrolment by setup code and SPAKE2+: every mbedtls call of
# enrolment stays in MatterCrypto.cpp.
add_library(ovex_mattercrypto STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/MatterCrypto.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/Spake2p.cpp)
target_include_directories(ovex_mattercrypto PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust)
target_include_directories(ovex_mattercrypto PRIVATE ${OVEX_MBEDTLS_INCLUDE})
target_link_libraries(ovex_mattercrypto PUBLIC ovex_base PRIVATE ${OVEX_MBEDCRYPTO})
