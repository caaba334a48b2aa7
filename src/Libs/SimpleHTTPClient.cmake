# The HTTP client (requests as worker tasks over the TCP and TLS stream clients)
# with its Basic and Digest authorization values.
add_library(ovex_httpclient STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/HTTP/SimpleHTTPClient.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/HTTP/SimpleHTTPAuth.cpp)
target_link_libraries(ovex_httpclient PUBLIC ovex_base ovex_digest ovex_tcpclient ovex_tlsclient)
