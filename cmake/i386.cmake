# 32-bit little-endian with a 32-bit time_t: the build whose word size is the
# device's. The tests run natively, with the cross toolchain's own loader and C
# library (the host's 32-bit loader with that C library crashes in a forked child).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(OVEX_CROSS_TRIPLET i686-linux-gnu)
set(OVEX_CROSS_MULTIARCH i386-linux-gnu)
set(OVEX_CROSS_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/sysroot/i386)
get_filename_component(OVEX_CROSS_SYSROOT ${OVEX_CROSS_SYSROOT} ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
# IEEE double arithmetic as on the device, not the x87's 80-bit intermediates.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--dynamic-linker=${OVEX_CROSS_LIBC}/lib/ld-linux.so.2")
# No emulator is needed; env runs the program as it is.
set(CMAKE_CROSSCOMPILING_EMULATOR env)
