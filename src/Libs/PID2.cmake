# The PID algorithm of the regulator block: self-contained, allocates nothing.
add_library(ovex_pid2 STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/PID2.cpp)
target_link_libraries(ovex_pid2 PUBLIC ovex_includes)
