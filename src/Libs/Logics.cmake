# The logic engine (programs, blocks, connections, tick, block storage), the
# table of block types and the block types built so far, one file each under
# Logics/Blocks/<family>/. The engine calls the types' initialise functions and
# the types call the engine's readers, so both form one target.
file(GLOB OVEX_LOGICS_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Logics/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Logics/Blocks/*/*.cpp)
add_library(ovex_logics STATIC ${OVEX_LOGICS_SOURCES})
target_link_libraries(ovex_logics PUBLIC ovex_base ovex_json ovex_hardware)
