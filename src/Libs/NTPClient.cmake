# SNTP client over the UDP client.
add_library(ovex_ntpclient STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/IP/NTPClient.cpp)
target_link_libraries(ovex_ntpclient PUBLIC ovex_udpclient)
