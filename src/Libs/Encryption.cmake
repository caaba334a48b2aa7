# Digests (ovex_digest: MD5, SHA-1, SHA-256, HMAC-SHA1, self-contained so the base
# library can link them) and the AES/RSA-library wrapper (ovex_encryption).
add_library(ovex_digest STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Encryption/md5.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Encryption/sha1.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Encryption/sha256.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Encryption/hmac_sha1.cpp)
target_link_libraries(ovex_digest PUBLIC ovex_includes)
if(OVEX_DEPENDENCY_FREE_ONLY)
  return()
endif()

pkg_check_modules(OVEX_TOMCRYPT REQUIRED IMPORTED_TARGET libtomcrypt)
pkg_check_modules(OVEX_TOMMATH REQUIRED IMPORTED_TARGET libtommath)

add_library(ovex_encryption STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Encryption/Tyv_AESEncryption.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Encryption/Tyv_RandomSource.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Encryption/Tyv_Pbkdf2.cpp)
# LTM_DESC makes tomcrypt.h declare ltm_desc, the libtommath math provider.
target_compile_definitions(ovex_encryption PUBLIC LTM_DESC)
target_link_libraries(ovex_encryption PUBLIC ovex_base PkgConfig::OVEX_TOMCRYPT PkgConfig::OVEX_TOMMATH)
# PBKDF2-HMAC-SHA-256 is mbedtls's (Debian ships no pkg-config file for it);
# Tyv_Pbkdf2.cpp is the only file that includes its headers.
find_library(OVEX_MBEDCRYPTO mbedcrypto REQUIRED)
find_path(OVEX_MBEDTLS_INCLUDE mbedtls/pkcs5.h REQUIRED)
target_include_directories(ovex_encryption PRIVATE ${OVEX_MBEDTLS_INCLUDE})
target_link_libraries(ovex_encryption PRIVATE ${OVEX_MBEDCRYPTO})

# arc4random_buf: the C library's where it has one (glibc 2.36+), else libbsd's.
include(CheckSymbolExists)
check_symbol_exists(arc4random_buf "stdlib.h" OVEX_HAVE_ARC4RANDOM_BUF)
if(NOT OVEX_HAVE_ARC4RANDOM_BUF)
  pkg_check_modules(OVEX_LIBBSD REQUIRED IMPORTED_TARGET libbsd)
  target_compile_definitions(ovex_encryption PRIVATE OVEX_ARC4RANDOM_FROM_LIBBSD=1)
  target_link_libraries(ovex_encryption PUBLIC PkgConfig::OVEX_LIBBSD)
endif()
