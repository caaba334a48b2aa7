# TLS stream client: the one user of mbedtls (2.28), linked privately.
find_library(OVEX_MBEDTLS mbedtls REQUIRED)
find_library(OVEX_MBEDX509 mbedx509 REQUIRED)
find_library(OVEX_MBEDCRYPTO mbedcrypto REQUIRED)
add_library(ovex_tlsclient STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/IP/TLSClient.cpp)
target_link_libraries(ovex_tlsclient PUBLIC ovex_socket ovex_dnsclient PRIVATE ${OVEX_MBEDTLS} ${OVEX_MBEDX509} ${OVEX_MBEDCRYPTO})
