# The asynchronous IPv4 resolver (Ovex_DNSClient). Query ids come from
# arc4random_buf: the C library's where it has one, else libbsd's.
add_library(ovex_dnsclient STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/IP/Ovex_DNSClient.cpp)
target_link_libraries(ovex_dnsclient PUBLIC ovex_base)
include(CheckSymbolExists)
check_symbol_exists(arc4random_buf "stdlib.h" OVEX_HAVE_ARC4RANDOM_BUF)
if(NOT OVEX_HAVE_ARC4RANDOM_BUF)
  pkg_check_modules(OVEX_LIBBSD REQUIRED IMPORTED_TARGET libbsd)
  target_compile_definitions(ovex_dnsclient PRIVATE OVEX_ARC4RANDOM_FROM_LIBBSD=1)
  target_link_libraries(ovex_dnsclient PUBLIC PkgConfig::OVEX_LIBBSD)
endif()
