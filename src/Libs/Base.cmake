# The base library: allocation, containers, texts, codecs, identifiers, files,
# logging and the cooperative runtime. Every flat source file of src/Libs/ belongs
# to it except the WebAssembly engine, which is a component of its own.
file(GLOB OVEX_BASE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OLog/*.cpp)
list(FILTER OVEX_BASE_SOURCES EXCLUDE REGEX "/Libs/Wasm[^/]*\\.cpp$")
list(APPEND OVEX_BASE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/portability.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Linux/SystemRoot.cpp)

add_library(ovex_base STATIC ${OVEX_BASE_SOURCES})
target_link_libraries(ovex_base PUBLIC ovex_includes)
