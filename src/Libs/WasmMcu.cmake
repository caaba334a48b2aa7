# The WebAssembly MCU layer: host functions, the "ovex.mcu" definition section,
# the MCU runtime, module delivery and the MCU scheduler. It runs on the engine
# and uses the base library for logging, allocation, the worker and the clock.
add_library(ovex_wasmmcu STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/WasmMcu/WasmMcuWasi.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/WasmMcu/McuDef.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/WasmMcu/WasmMcu.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/WasmMcu/WasmMcuBlob.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/WasmMcu/WasmMcuScheduler.cpp)
target_link_libraries(ovex_wasmmcu PUBLIC ovex_wasm ovex_base)

# Guest randomness: arc4random_buf, the C library's where it has one, else libbsd's.
include(CheckSymbolExists)
check_symbol_exists(arc4random_buf "stdlib.h" OVEX_WASMMCU_HAVE_ARC4RANDOM_BUF)
if(NOT OVEX_WASMMCU_HAVE_ARC4RANDOM_BUF)
  pkg_check_modules(OVEX_WASMMCU_LIBBSD REQUIRED IMPORTED_TARGET libbsd)
  target_compile_definitions(ovex_wasmmcu PRIVATE OVEX_ARC4RANDOM_FROM_LIBBSD=1)
  target_link_libraries(ovex_wasmmcu PUBLIC PkgConfig::OVEX_WASMMCU_LIBBSD)
endif()

# The service "WasmMcu": registered MCU modules as devices of the model "WASMMCU".
add_library(ovex_wasmmcuservice STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/WasmMcu/WasmMcuService.cpp)
target_link_libraries(ovex_wasmmcuservice PUBLIC ovex_wasmmcu ovex_virtualdevice ovex_services ovex_digest)
