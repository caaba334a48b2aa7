# The WebAssembly engine: module reader and validator, pre-decoder, instance and
# interpreter. It allocates only through the WasmAllocator its caller passes and
# logs nothing, so it links nothing but the include paths.
add_library(ovex_wasm STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/WasmModule.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/WasmCode.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/WasmInstance.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/WasmExec.cpp)
target_link_libraries(ovex_wasm PUBLIC ovex_includes)
# Guest float results must not depend on contraction into fused multiply-add.
target_compile_options(ovex_wasm PRIVATE -ffp-contract=off)

# libFuzzer build (clang only, see tests/Libs/Wasm/WasmFuzz.cpp): the engine is
# instrumented for coverage and sanitizers; whatever links it gets the runtimes.
option(OVEX_WASM_FUZZ "Build the WebAssembly engine's libFuzzer target (clang)" OFF)
if(OVEX_WASM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OVEX_WASM_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  target_compile_options(ovex_wasm PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(ovex_wasm INTERFACE -fsanitize=address,undefined)
endif()
