# Metrics catching up over a year of 60 s meter history, pass by pass within the
# engine's budget: alone and ten sharing it. Bounded to about a minute.
# Run: scripts/build release metrics_bench && build/release/bench/metrics_bench [folder]
add_executable(metrics_bench ${CMAKE_CURRENT_LIST_DIR}/metrics_bench.cpp)
target_link_libraries(metrics_bench PRIVATE ovex_metrics)
