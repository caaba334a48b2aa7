# Tests of the WebAssembly MCU layer. Fixture modules are small C programs that
# the build compiles with clang for wasm32 (plain modules, and a WASI reactor
# against wasi-libc) and to which a script appends their "ovex.mcu" section;
# finer cases are WAT assembled by wat2wasm inside the tests.
set(OVEX_WASMMCU_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(OVEX_WASMMCU_FIXTURE_OUT ${CMAKE_BINARY_DIR}/tests/Libs/WasmMcu/fixtures)
find_program(OVEX_WASMMCU_CLANG NAMES clang clang-14 REQUIRED)
find_program(OVEX_WASMMCU_PYTHON NAMES python3 REQUIRED)

set(OVEX_WASMMCU_PIN_EXPORTS
  -Wl,--export=ovex_mcu_in,--export=ovex_mcu_out,--export=ovex_mcu_reg_in,--export=ovex_mcu_reg_out)
set(OVEX_WASMMCU_MEMORY -Wl,--stack-first,-z,stack-size=16384,--initial-memory=65536,--max-memory=65536)
set(OVEX_WASMMCU_FIXTURES)
foreach(name toggle trap hello)
  set(src ${OVEX_WASMMCU_TEST_DIR}/fixtures/${name}.c)
  set(raw ${OVEX_WASMMCU_FIXTURE_OUT}/${name}.raw.wasm)
  set(out ${OVEX_WASMMCU_FIXTURE_OUT}/${name}.wasm)
  if(name STREQUAL "hello")
    set(target_flags --target=wasm32-wasi -mexec-model=reactor)
  else()
    set(target_flags --target=wasm32 -nostdlib -Wl,--no-entry)
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OVEX_WASMMCU_FIXTURE_OUT}
    COMMAND ${OVEX_WASMMCU_CLANG} ${target_flags} -O2 ${OVEX_WASMMCU_MEMORY} ${OVEX_WASMMCU_PIN_EXPORTS}
            -o ${raw} ${src}
    COMMAND ${OVEX_WASMMCU_PYTHON} ${OVEX_WASMMCU_TEST_DIR}/fixtures/mcu_section.py
            ${raw} ${OVEX_WASMMCU_TEST_DIR}/fixtures/${name}.json ${out}
    DEPENDS ${src} ${OVEX_WASMMCU_TEST_DIR}/fixtures/mcu_pins.h ${OVEX_WASMMCU_TEST_DIR}/fixtures/${name}.json
            ${OVEX_WASMMCU_TEST_DIR}/fixtures/mcu_section.py
    COMMENT "clang wasm32 MCU fixture ${name}.wasm"
    VERBATIM)
  list(APPEND OVEX_WASMMCU_FIXTURES ${out})
endforeach()
add_custom_target(wasmmcu_fixtures DEPENDS ${OVEX_WASMMCU_FIXTURES})

ovex_add_test(NAME wasmmcu_test
  SOURCES
    ${CMAKE_SOURCE_DIR}/tests/Libs/Wasm/WasmTestUtil.cpp
    ${OVEX_WASMMCU_TEST_DIR}/McuTestUtil.cpp
    ${OVEX_WASMMCU_TEST_DIR}/WasmMcuWasi_test.cpp
    ${OVEX_WASMMCU_TEST_DIR}/McuDef_test.cpp
    ${OVEX_WASMMCU_TEST_DIR}/WasmMcu_test.cpp
    ${OVEX_WASMMCU_TEST_DIR}/WasmMcuScheduler_test.cpp
  LIBS ovex_wasmmcu
  TIMEOUT 120)
add_dependencies(wasmmcu_test wasmmcu_fixtures)
target_include_directories(wasmmcu_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/Wasm)
target_compile_definitions(wasmmcu_test PRIVATE OVEX_WASMMCU_FIXTURE_DIR="${OVEX_WASMMCU_FIXTURE_OUT}")

# libFuzzer target of the definition reader and module delivery (with the shared
# fuzzing build, -DOVEX_FUZZ=ON under clang), seeded with the fixtures' sections.
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME wasmmcu_fuzz
    SOURCES ${OVEX_WASMMCU_TEST_DIR}/WasmMcuFuzz.cpp
    LIBS ovex_wasmmcu
    SEED_DIRS ${OVEX_WASMMCU_TEST_DIR}/fixtures
    ARGS -max_len=8192)
endif()

# The service "WasmMcu" on the real device manager and service registry.
ovex_add_test(NAME wasmmcuservice_test
  SOURCES
    ${CMAKE_SOURCE_DIR}/tests/Libs/Wasm/WasmTestUtil.cpp
    ${OVEX_WASMMCU_TEST_DIR}/McuTestUtil.cpp
    ${OVEX_WASMMCU_TEST_DIR}/WasmMcuService_test.cpp
  LIBS ovex_wasmmcuservice
  TIMEOUT 120)
target_include_directories(wasmmcuservice_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/Wasm
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
target_compile_definitions(wasmmcuservice_test PRIVATE OVEX_WASMMCU_FIXTURE_DIR="${OVEX_WASMMCU_FIXTURE_OUT}")
