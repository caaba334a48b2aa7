# Process entry helpers: the argument table and the daemon supervisor.
add_library(ovex_linux STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Linux/Args.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Linux/Daemon.cpp)
target_link_libraries(ovex_linux PUBLIC ovex_base)
