# What the simulator programs share: the pseudo-terminal they serve and their control socket.
add_library(ovex_simio STATIC ${CMAKE_CURRENT_SOURCE_DIR}/simio/SimTerminal.cpp)
target_include_directories(ovex_simio PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/simio)
