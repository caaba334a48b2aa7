# One evaluation pass of 64 week schedules of 32 items (steady, and with every
# item searching as after a load), and the costliest "item.events" listing.
# Run: cmake -S . -B /tmp/build-bench -G Ninja -DOVEX_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
#        && ninja -C /tmp/build-bench wschedulev2_bench && /tmp/build-bench/bench/wschedulev2_bench
add_executable(wschedulev2_bench ${CMAKE_CURRENT_LIST_DIR}/wschedulev2_bench.cpp)
target_link_libraries(wschedulev2_bench PRIVATE ovex_wschedulev2 benchmark::benchmark)
