# Peripheral_AnalogInput_Convert through a 65535-value curve with 32 curves cached.
# Run: cmake -S . -B /tmp/build-bench -G Ninja -DOVEX_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
#        && ninja -C /tmp/build-bench hardware_bench && /tmp/build-bench/bench/hardware_bench
add_executable(hardware_bench ${CMAKE_CURRENT_LIST_DIR}/hardware_bench.cpp)
target_link_libraries(hardware_bench PRIVATE ovex_hardware benchmark::benchmark)
