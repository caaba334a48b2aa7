# One device-manager work pass over 100 devices of 64 points, idle and all pushing.
# Run: cmake -S . -B /tmp/build-bench -G Ninja -DOVEX_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
#        && ninja -C /tmp/build-bench virtualmanager_bench && /tmp/build-bench/bench/virtualmanager_bench
add_executable(virtualmanager_bench ${CMAKE_CURRENT_LIST_DIR}/virtualmanager_bench.cpp)
target_link_libraries(virtualmanager_bench PRIVATE ovex_virtualdevice benchmark::benchmark)
