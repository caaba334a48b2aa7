# Expansion time of the costliest recurrence rules within the walker's limits.
# Run: cmake -S . -B /tmp/build-bench -G Ninja -DOVEX_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
#        && ninja -C /tmp/build-bench devicecalendar_bench && /tmp/build-bench/bench/devicecalendar_bench
add_executable(devicecalendar_bench ${CMAKE_CURRENT_LIST_DIR}/devicecalendar_bench.cpp)
target_link_libraries(devicecalendar_bench PRIVATE ovex_devicecalendar benchmark::benchmark)

# The control state of 512 daily rules from 20 years back, cached and recomputed.
add_executable(devicecalendar_state_bench ${CMAKE_CURRENT_LIST_DIR}/devicecalendar_state_bench.cpp)
target_link_libraries(devicecalendar_state_bench PRIVATE ovex_devicecalendar benchmark::benchmark)
