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
