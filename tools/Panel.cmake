# The front-panel stand-in (bridge board, SH1106, knob and button): the library the tests run in-process.
find_package(ZLIB REQUIRED)
add_library(ovex_panelsim STATIC ${CMAKE_CURRENT_SOURCE_DIR}/panel/PanelSim.cpp)
target_link_libraries(ovex_panelsim PUBLIC ZLIB::ZLIB)
target_include_directories(ovex_panelsim PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/panel)

# ovex-panel: the stand-in as a program on a pseudo-terminal with a control socket.
add_executable(ovex-panel ${CMAKE_CURRENT_SOURCE_DIR}/panel/panel_main.cpp)
target_link_libraries(ovex-panel PRIVATE ovex_panelsim ovex_simio)
