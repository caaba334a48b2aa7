# Enrolment by setup code: arming a code at 10000 PBKDF2 iterations (the device's
# budget is 1500 ms) and one verifier exchange (process and confirm), per call.
# Run: cmake -S . -B /tmp/build-bench -G Ninja -DOVEX_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
#        && ninja -C /tmp/build-bench enrollment_bench && /tmp/build-bench/bench/enrollment_bench
add_executable(enrollment_bench ${CMAKE_CURRENT_LIST_DIR}/enrollment_bench.cpp)
target_link_libraries(enrollment_bench PRIVATE ovex_ownertrust benchmark::benchmark)
