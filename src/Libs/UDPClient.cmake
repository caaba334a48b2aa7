# UDP client in the stream-client shape.
add_library(ovex_udpclient STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/IP/UDPClient.cpp)
target_link_libraries(ovex_udpclient PUBLIC ovex_socket ovex_dnsclient)
