# Tests of the WebAssembly engine. Modules come from WAT assembled by wabt's
# wat2wasm inside the tests, from hand-made binaries, and from small C programs
# compiled by clang for wasm32 at build time (differential tests against
# wasm-interp and node; the benchmark kernels take part at their small scale).
set(OVEX_WASM_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
ovex_add_test(NAME wasm_engine_test
  SOURCES
    ${OVEX_WASM_TEST_DIR}/WasmTestUtil.cpp
    ${OVEX_WASM_TEST_DIR}/WasmModule_test.cpp
    ${OVEX_WASM_TEST_DIR}/WasmCode_test.cpp
    ${OVEX_WASM_TEST_DIR}/WasmInstance_test.cpp
    ${OVEX_WASM_TEST_DIR}/WasmExec_test.cpp
    ${OVEX_WASM_TEST_DIR}/WasmAlloc_test.cpp
    ${OVEX_WASM_TEST_DIR}/WasmDiff_test.cpp
  LIBS ovex_wasm
  TIMEOUT 60)

find_program(OVEX_WASM_CLANG NAMES clang clang-14 REQUIRED)
set(OVEX_WASM_DIFF_OUT ${CMAKE_BINARY_DIR}/tests/Libs/Wasm/diff)
set(OVEX_WASM_DIFF_WASM)
foreach(src
    ${OVEX_WASM_TEST_DIR}/diff/ints.c
    ${OVEX_WASM_TEST_DIR}/diff/floats.c
    ${CMAKE_SOURCE_DIR}/bench/wasm/coremark.c
    ${CMAKE_SOURCE_DIR}/bench/wasm/fib.c
    ${CMAKE_SOURCE_DIR}/bench/wasm/sha256.c
    ${CMAKE_SOURCE_DIR}/bench/wasm/float.c)
  get_filename_component(name ${src} NAME_WE)
  set(out ${OVEX_WASM_DIFF_OUT}/${name}.wasm)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OVEX_WASM_DIFF_OUT}
    COMMAND ${OVEX_WASM_CLANG} --target=wasm32 -O2 -nostdlib -mbulk-memory -mnontrapping-fptoint -msign-ext
            -DSCALE=1 -I${OVEX_WASM_TEST_DIR}/diff -I${CMAKE_SOURCE_DIR}/bench/wasm
            -Wl,--no-entry -Wl,--export=run -o ${out} ${src}
    DEPENDS ${src} ${OVEX_WASM_TEST_DIR}/diff/wasm_diff.h ${CMAKE_SOURCE_DIR}/bench/wasm/kernel.h
    COMMENT "clang wasm32 ${name}.wasm"
    VERBATIM)
  list(APPEND OVEX_WASM_DIFF_WASM ${out})
endforeach()
add_custom_target(wasm_diff_programs DEPENDS ${OVEX_WASM_DIFF_WASM})
if(TARGET wasm_engine_test)
  add_dependencies(wasm_engine_test wasm_diff_programs)
  target_compile_definitions(wasm_engine_test PRIVATE OVEX_WASM_DIFF_DIR="${OVEX_WASM_DIFF_OUT}")
endif()

# The libFuzzer target and its run (clang configure with -DOVEX_WASM_FUZZ=ON).
if(OVEX_WASM_FUZZ AND TARGET wasm_engine_test)
  set(OVEX_WASM_FUZZ_SECONDS 300 CACHE STRING "Seconds of one wasm_fuzz_run")
  set(fuzz_dir ${CMAKE_BINARY_DIR}/wasm-fuzz)
  add_executable(wasm_fuzz ${OVEX_WASM_TEST_DIR}/WasmFuzz.cpp)
  target_link_libraries(wasm_fuzz PRIVATE ovex_wasm)
  target_compile_options(wasm_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(wasm_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_custom_target(wasm_fuzz_run
    COMMAND ${CMAKE_COMMAND} -E make_directory ${fuzz_dir}/corpus ${fuzz_dir}/seeds ${fuzz_dir}/artifacts
    COMMAND ${CMAKE_COMMAND} -E env OVEX_WASM_SEED_DIR=${fuzz_dir}/seeds $<TARGET_FILE:wasm_engine_test>
            --gtest_brief=1
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${OVEX_WASM_DIFF_OUT} ${fuzz_dir}/seeds
    COMMAND $<TARGET_FILE:wasm_fuzz> -max_total_time=${OVEX_WASM_FUZZ_SECONDS} -max_len=65536 -timeout=20
            -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=${fuzz_dir}/artifacts/
            ${fuzz_dir}/corpus ${fuzz_dir}/seeds
    DEPENDS wasm_fuzz wasm_engine_test wasm_diff_programs
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    USES_TERMINAL
    VERBATIM)
endif()
