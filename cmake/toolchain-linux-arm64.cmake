# Cross build for Linux on 64-bit ARM (aarch64-linux-gnu) with Debian's cross
# compilers (crossbuild-essential-arm64). The libraries are Debian's own arm64
# packages, unpacked into the sysroot that scripts/build-arm64-sysroot.sh
# gathers: by default the last one it gathered, or the one named by
# KROMADOT_ARM64_SYSROOT (a CMake or environment variable). The compiler's C
# library and C++ headers are the cross toolchain's. Programs built here run
# under qemu-aarch64, which takes the dynamic loader and the shared libraries
# from the sysroot (CMAKE_CROSSCOMPILING_EMULATOR, for CTest).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(arm64_triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${arm64_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${arm64_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${arm64_triplet})

if(NOT KROMADOT_ARM64_SYSROOT)
  if(DEFINED ENV{KROMADOT_ARM64_SYSROOT})
    set(KROMADOT_ARM64_SYSROOT "$ENV{KROMADOT_ARM64_SYSROOT}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(KROMADOT_ARM64_SYSROOT "$ENV{XDG_CACHE_HOME}/kromadot/arm64-sysroot/current")
  else()
    set(KROMADOT_ARM64_SYSROOT "$ENV{HOME}/.cache/kromadot/arm64-sysroot/current")
  endif()
endif()
if(NOT EXISTS "${KROMADOT_ARM64_SYSROOT}/.complete")
  message(FATAL_ERROR "No arm64 sysroot in ${KROMADOT_ARM64_SYSROOT}: run scripts/build-arm64-sysroot.sh")
endif()
# The sysroot's files name its folder by its real path; compare alike.
file(REAL_PATH "${KROMADOT_ARM64_SYSROOT}" KROMADOT_ARM64_SYSROOT)
# Try-compile projects read this file again; they must see the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KROMADOT_ARM64_SYSROOT)

set(CMAKE_SYSROOT ${KROMADOT_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${KROMADOT_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the sysroot's .pc files and prefixes their paths.
set(ENV{PKG_CONFIG_LIBDIR} "${KROMADOT_ARM64_SYSROOT}/usr/lib/${arm64_triplet}/pkgconfig:${KROMADOT_ARM64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${KROMADOT_ARM64_SYSROOT}")

# By its full path: some tests run the program with a PATH of their own.
find_program(KROMADOT_QEMU_AARCH64 qemu-aarch64 NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KROMADOT_QEMU_AARCH64} -L ${KROMADOT_ARM64_SYSROOT})
