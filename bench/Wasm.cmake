# WebAssembly engine benchmark (no pass/fail). One command runs all of it:
#   cmake -S . -B /tmp/build-bench -G Ninja -DOVEX_BUILD_BENCH=ON && ninja -C /tmp/build-bench wasm_bench
# Each kernel is compiled from C by clang with the fixed flags below, run as a
# whole process in this engine (wasm_run), in the engine of OVEX_WASM_BENCH_BASE
# and in wabt's wasm-interp, and timed by bench/wasm/run_bench.py;
# wasm_slice_bench measures one 125-instruction slice in both engines.
# wasm_bench_count counts each kernel's executed instructions in both engines
# under valgrind's cachegrind (bench/wasm/count_instructions.py).
find_program(OVEX_WASM_BENCH_CLANG NAMES clang clang-14 REQUIRED)
set(OVEX_WASM_BENCH_DIR ${CMAKE_CURRENT_LIST_DIR}/wasm)
set(OVEX_WASM_BENCH_OUT ${CMAKE_BINARY_DIR}/bench/wasm)
set(OVEX_WASM_BENCH_RUNS 7 CACHE STRING "Timed runs per kernel and engine")
# The engine before its last round of changes (7eed3e3 is the one before the
# fused code); the script builds it from this commit's sources in a scratch tree
# under the build folder. Empty: not timed.
set(OVEX_WASM_BENCH_BASE f65767b1bd6e17b4eccdc640ccd18a8be71d98e1 CACHE STRING "Commit of the base engine")

add_executable(wasm_run ${OVEX_WASM_BENCH_DIR}/WasmRun.cpp)
target_link_libraries(wasm_run PRIVATE ovex_wasm)
add_executable(wasm_slice_bench ${OVEX_WASM_BENCH_DIR}/WasmSlice_bench.cpp)
target_link_libraries(wasm_slice_bench PRIVATE ovex_wasm benchmark::benchmark)

# Kernel scales: each runs for a fraction of a second in this engine.
set(kernels "coremark:20" "fib:4" "sha256:60" "float:50" "empty:1")
set(outputs)
foreach(entry ${kernels})
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 name)
  list(GET parts 1 scale)
  set(out ${OVEX_WASM_BENCH_OUT}/${name}.wasm)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OVEX_WASM_BENCH_OUT}
    COMMAND ${OVEX_WASM_BENCH_CLANG} --target=wasm32 -O2 -nostdlib -mbulk-memory -Wl,--no-entry -Wl,--export=run
            -DSCALE=${scale} -o ${out} ${OVEX_WASM_BENCH_DIR}/${name}.c
    DEPENDS ${OVEX_WASM_BENCH_DIR}/${name}.c ${OVEX_WASM_BENCH_DIR}/kernel.h
    COMMENT "clang wasm32 bench ${name}.wasm"
    VERBATIM)
  list(APPEND outputs ${out})
endforeach()
add_custom_target(wasm_bench_kernels DEPENDS ${outputs})

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_target(wasm_bench
  COMMAND ${Python3_EXECUTABLE} ${OVEX_WASM_BENCH_DIR}/run_bench.py --ours $<TARGET_FILE:wasm_run>
          --kernels ${OVEX_WASM_BENCH_OUT} --slice $<TARGET_FILE:wasm_slice_bench> --runs ${OVEX_WASM_BENCH_RUNS}
          --source ${CMAKE_SOURCE_DIR} --base "${OVEX_WASM_BENCH_BASE}" --work ${CMAKE_BINARY_DIR}/bench/wasm-base
  DEPENDS wasm_run wasm_slice_bench wasm_bench_kernels
  USES_TERMINAL
  VERBATIM)
# Executed host instructions of each kernel in both engines (valgrind's cachegrind).
add_custom_target(wasm_bench_count
  COMMAND ${Python3_EXECUTABLE} ${OVEX_WASM_BENCH_DIR}/count_instructions.py --ours $<TARGET_FILE:wasm_run>
          --kernels ${OVEX_WASM_BENCH_OUT}
          --source ${CMAKE_SOURCE_DIR} --base "${OVEX_WASM_BENCH_BASE}" --work ${CMAKE_BINARY_DIR}/bench/wasm-base
  DEPENDS wasm_run wasm_bench_kernels
  USES_TERMINAL
  VERBATIM)
