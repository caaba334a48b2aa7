# Stand-in for the Modbus daemon program (one process per bus connection) on
# Debian's libmodbus; tests install it as usr/bin/ModbusDaemon of their root.
pkg_check_modules(LIBMODBUS REQUIRED IMPORTED_TARGET libmodbus)
add_executable(ModbusDaemon ${CMAKE_CURRENT_SOURCE_DIR}/modbus/ModbusDaemon.cpp)
target_link_libraries(ModbusDaemon PRIVATE ovex_warnings PkgConfig::LIBMODBUS)
