# The backup's scan of a generated data folder: chunking MB/s, the longest scan
# step (the loop runs 50 passes a second), SnapshotsIndex_FindChunk per lookup;
# a full and a 1 %-changed incremental backup through the snapshot server stand-in
# in the process: MB/s, bytes sent against changed, the longest work call, peak heap.
# Run: cmake -S . -B build/bench -G Ninja -DOVEX_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
#        && ninja -C build/bench snapshots_bench && build/bench/bench/snapshots_bench [folder] [MB]
add_executable(snapshots_bench ${CMAKE_CURRENT_LIST_DIR}/snapshots_bench.cpp)
target_link_libraries(snapshots_bench PRIVATE ovex_snapshots_service ovex_cloudtools)
