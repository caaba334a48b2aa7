# The front panel's render tick of a busy page with its flush diff; bytes on the line per frame.
# Run: build/release/bench/oled_bench (scripts/build release)
add_executable(oled_bench ${CMAKE_CURRENT_LIST_DIR}/oled_bench.cpp)
target_link_libraries(oled_bench PRIVATE ovex_oledservice benchmark::benchmark)
