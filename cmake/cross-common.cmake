# Shared part of the toolchain files. The including file sets OVEX_CROSS_TRIPLET
# (the compiler prefix), OVEX_CROSS_MULTIARCH (the Debian library folder name)
# and, where the target has one, OVEX_CROSS_SYSROOT: the libraries of our
# dependencies unpacked by scripts/install-deps --cross.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${OVEX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${OVEX_CROSS_TRIPLET}-g++)

# The cross compiler's own C and C++ libraries.
set(OVEX_CROSS_LIBC /usr/${OVEX_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${OVEX_CROSS_LIBC})
set(rpath ${OVEX_CROSS_LIBC}/lib)
if(OVEX_CROSS_SYSROOT)
  if(NOT EXISTS ${OVEX_CROSS_SYSROOT}/.packages)
    message(FATAL_ERROR "${OVEX_CROSS_SYSROOT} is missing: run scripts/install-deps --cross")
  endif()
  list(PREPEND CMAKE_FIND_ROOT_PATH ${OVEX_CROSS_SYSROOT})
  set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES
    ${OVEX_CROSS_SYSROOT}/usr/include/${OVEX_CROSS_MULTIARCH} ${OVEX_CROSS_SYSROOT}/usr/include)
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${CMAKE_C_STANDARD_INCLUDE_DIRECTORIES})
  list(APPEND rpath
    ${OVEX_CROSS_SYSROOT}/usr/lib/${OVEX_CROSS_MULTIARCH} ${OVEX_CROSS_SYSROOT}/lib/${OVEX_CROSS_MULTIARCH})
  # pkg-config reads only the target's .pc files and prefixes their paths with the root.
  set(ENV{PKG_CONFIG_LIBDIR} ${OVEX_CROSS_SYSROOT}/usr/lib/${OVEX_CROSS_MULTIARCH}/pkgconfig:${OVEX_CROSS_SYSROOT}/usr/share/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${OVEX_CROSS_SYSROOT})
endif()
string(REPLACE ";" ":" rpath "${rpath}")
# DT_RPATH (not RUNPATH) also serves the libraries' own dependencies (libgmp).
# DT_RPATH (not RUNPATH) also serves the libraries' own dependencies (libgmp).
# Some .pc files name /usr/lib rather than the multiarch folder: the linker gets both.
set(link "-Wl,--disable-new-dtags -Wl,-rpath,${rpath} -Wl,-rpath-link,${rpath}")
if(OVEX_CROSS_SYSROOT)
  string(APPEND link " -L${OVEX_CROSS_SYSROOT}/usr/lib/${OVEX_CROSS_MULTIARCH}")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# find_program(python3, openssl, wat2wasm, node) finds the host's peers.
