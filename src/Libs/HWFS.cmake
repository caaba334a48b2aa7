# The I/O board's block store and file system in "hardware.dat" (base library only,
# so the cross builds run its tests too).
add_library(ovex_hwfs STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Hardware/HWFS/HardwareMemory.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Hardware/HWFS/HWFS.cpp)
target_link_libraries(ovex_hwfs PUBLIC ovex_base)
