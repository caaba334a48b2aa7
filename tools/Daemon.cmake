# Test helper: a small program that runs the daemon supervisor with behaviour chosen by its arguments.
add_executable(ovex_daemon_helper ${CMAKE_CURRENT_SOURCE_DIR}/daemon/daemon_helper.cpp)
# ovex_app for the first-boot key generation inside the init.
target_link_libraries(ovex_daemon_helper PRIVATE ovex_linux ovex_app)
