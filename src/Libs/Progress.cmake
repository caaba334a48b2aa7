# The progress table of long operations.
add_library(ovex_progress STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Progress/Progress.cpp)
target_link_libraries(ovex_progress PUBLIC ovex_base ovex_json)
