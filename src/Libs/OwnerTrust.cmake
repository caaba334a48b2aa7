# Ownership and trust: key checks, owner key intake and device attestation.
add_library(ovex_ownertrust STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_Key.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OwnerTrust/OwnerTrust_Attest.cpp)
target_link_libraries(ovex_ownertrust PUBLIC ovex_comkey ovex_base)
