# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers (the posix
# flavour, which has std::thread). Libraries come from the MinGW sysroot and
# from the prefix that scripts/build-windows-deps.sh fills: by default the
# last one it built, or the one named by KROMADOT_WINDOWS_PREFIX (a CMake or
# environment variable).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)
set(CMAKE_AR ${mingw_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT KROMADOT_WINDOWS_PREFIX)
  if(DEFINED ENV{KROMADOT_WINDOWS_PREFIX})
    set(KROMADOT_WINDOWS_PREFIX "$ENV{KROMADOT_WINDOWS_PREFIX}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(KROMADOT_WINDOWS_PREFIX "$ENV{XDG_CACHE_HOME}/kromadot/windows-deps/current")
  else()
    set(KROMADOT_WINDOWS_PREFIX "$ENV{HOME}/.cache/kromadot/windows-deps/current")
  endif()
  if(NOT EXISTS "${KROMADOT_WINDOWS_PREFIX}/include")
    message(FATAL_ERROR "No Windows libraries in ${KROMADOT_WINDOWS_PREFIX}: run scripts/build-windows-deps.sh")
  endif()
endif()
# The libraries' own files name the prefix by its real path; compare alike.
file(REAL_PATH "${KROMADOT_WINDOWS_PREFIX}" KROMADOT_WINDOWS_PREFIX)
# Try-compile projects read this file again; they must see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KROMADOT_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${KROMADOT_WINDOWS_PREFIX} /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static archives only: the program must run without any DLL beside it.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-static-libraries.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# pkg-config sees only the Windows libraries, and always with their private
# dependencies, which a static link needs.
set(ENV{PKG_CONFIG_LIBDIR} "${KROMADOT_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${mingw_triplet}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static CACHE STRING "")
