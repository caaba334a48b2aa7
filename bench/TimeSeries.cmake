# Appends and single-slot reads of our time-series files beside librrd (Debian
# librrd-dev, linked into this benchmark only). Bounded to under a minute.
# Run: cmake -S . -B build/bench -G Ninja -DOVEX_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
#        && ninja -C build/bench timeseries_bench && build/bench/bench/timeseries_bench [folder]
pkg_check_modules(LIBRRD REQUIRED IMPORTED_TARGET librrd)
add_executable(timeseries_bench ${CMAKE_CURRENT_LIST_DIR}/timeseries_bench.cpp)
target_link_libraries(timeseries_bench PRIVATE ovex_timeseries PkgConfig::LIBRRD)
