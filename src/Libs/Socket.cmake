# Non-blocking BSD sockets.
add_library(ovex_socket STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/IP/Socket.cpp)
target_link_libraries(ovex_socket PUBLIC ovex_base)
