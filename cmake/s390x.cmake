# 64-bit big-endian: the build whose byte order is the device's. Tests run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(OVEX_CROSS_TRIPLET s390x-linux-gnu)
set(OVEX_CROSS_MULTIARCH s390x-linux-gnu)
set(OVEX_CROSS_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/sysroot/s390x)
get_filename_component(OVEX_CROSS_SYSROOT ${OVEX_CROSS_SYSROOT} ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
# OVEX_TEST_EMULATOR tells the tests which peers cannot run beside the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR env OVEX_TEST_EMULATOR=qemu-s390x QEMU_LD_PREFIX=${OVEX_CROSS_LIBC} qemu-s390x -L ${OVEX_CROSS_LIBC})
