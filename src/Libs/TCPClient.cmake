# TCP stream client over the socket and the resolver.
add_library(ovex_tcpclient STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/IP/TCPClient.cpp)
target_link_libraries(ovex_tcpclient PUBLIC ovex_socket ovex_dnsclient)
