# Reports catching up over a year of 60 s meter history, pass by pass within the
# engine's budget: a daily report started a year back and a monthly one of 12
# periods. Bounded to about a minute.
# Run: scripts/build release report_bench && build/release/bench/report_bench [folder]
add_executable(report_bench ${CMAKE_CURRENT_LIST_DIR}/report_bench.cpp)
target_link_libraries(report_bench PRIVATE ovex_report)
