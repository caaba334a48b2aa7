# The I/O board stand-in: the library the tests run in-process.
add_library(ovex_boardsim STATIC ${CMAKE_CURRENT_SOURCE_DIR}/board/BoardSim.cpp)
target_link_libraries(ovex_boardsim PUBLIC ovex_wcomlink ovex_wcomnetwork ovex_wcomtransport ovex_wcomdevice ovex_comvalue)
target_include_directories(ovex_boardsim PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/board)

# ovex-board: the stand-in as a program on a pseudo-terminal with a control socket.
add_executable(ovex-board ${CMAKE_CURRENT_SOURCE_DIR}/board/board_main.cpp)
target_link_libraries(ovex-board PRIVATE ovex_boardsim ovex_simio)
