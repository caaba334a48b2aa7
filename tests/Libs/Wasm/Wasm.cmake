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

# The libFuzzer target, seeded with every module the engine tests assemble or
# build by hand (written by the test program with OVEX_WASM_SEED_DIR set) and the
# compiled C programs.
if(OVEX_FUZZ AND TARGET wasm_engine_test)
  set(OVEX_WASM_SEED_OUT ${CMAKE_BINARY_DIR}/tests/Libs/Wasm/seeds)
  add_custom_target(wasm_fuzz_seeds
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OVEX_WASM_SEED_OUT}
    COMMAND ${CMAKE_COMMAND} -E env OVEX_WASM_SEED_DIR=${OVEX_WASM_SEED_OUT} $<TARGET_FILE:wasm_engine_test>
            --gtest_brief=1
    DEPENDS wasm_engine_test wasm_diff_programs
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    VERBATIM)
endif()
ovex_add_fuzz(NAME wasm_fuzz
  SOURCES ${OVEX_WASM_TEST_DIR}/WasmFuzz.cpp
  LIBS ovex_wasm
  SEED_DIRS ${OVEX_WASM_SEED_OUT} ${OVEX_WASM_DIFF_OUT}
  DEPENDS wasm_fuzz_seeds
  ARGS -max_len=65536 -timeout=20)
