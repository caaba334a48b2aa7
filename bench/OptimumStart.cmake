# The optimum start planner per tick: steady, at a re-plan (72 h preheat, an optimum
# stop) and one forecast refresh.
# Run: cmake -S . -B /tmp/build-bench -G Ninja -DOVEX_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
#        && ninja -C /tmp/build-bench optimumstart_bench && /tmp/build-bench/bench/optimumstart_bench
add_executable(optimumstart_bench ${CMAKE_CURRENT_LIST_DIR}/optimumstart_bench.cpp)
target_link_libraries(optimumstart_bench PRIVATE ovex_optimumstart benchmark::benchmark)
