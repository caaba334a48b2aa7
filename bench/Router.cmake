# Round trips through the local cloud's router (ovex-cloud on loopback).
# Run: scripts/build release router_bench ovex-cloud && build/release/bench/router_bench
add_executable(router_bench ${CMAKE_CURRENT_LIST_DIR}/router_bench.cpp)
target_link_libraries(router_bench PRIVATE ovex_cloudtools benchmark::benchmark)
target_compile_definitions(router_bench PRIVATE OVEX_CLOUD_PROGRAM="$<TARGET_FILE:ovex-cloud>")
add_dependencies(router_bench ovex-cloud)
