# 32-bit big-endian MIPS, the device's processor. Debian has no mips libraries of
# our dependencies: only the components without any (OVEX_DEPENDENCY_FREE_ONLY)
# are built, their tests run under qemu-mips.
set(CMAKE_SYSTEM_PROCESSOR mips)
set(OVEX_CROSS_TRIPLET mips-linux-gnu)
set(OVEX_CROSS_MULTIARCH mips-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR env OVEX_TEST_EMULATOR=qemu-mips QEMU_LD_PREFIX=${OVEX_CROSS_LIBC} qemu-mips -L ${OVEX_CROSS_LIBC})
set(OVEX_DEPENDENCY_FREE_ONLY ON CACHE BOOL "" FORCE)
