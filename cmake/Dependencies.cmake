# Third-party libraries. On Linux they come from Debian's -dev packages; the
# Windows cross build finds static copies in its prefix (CMAKE_FIND_ROOT_PATH).
# The fuzzing build with instrumented libraries (the `fuzz-libs` preset) takes
# the static picture libraries that scripts/build-fuzz-deps.sh built, by
# default the last one, or the prefix named by KROMADOT_FUZZ_PREFIX (a CMake
# or environment variable); pkg-config looks there before the system.
option(KROMADOT_FUZZ_LIBRARIES "Link the instrumented libraries of scripts/build-fuzz-deps.sh" OFF)
if(KROMADOT_FUZZ_LIBRARIES)
  if(NOT KROMADOT_FUZZ_PREFIX)
    if(DEFINED ENV{KROMADOT_FUZZ_PREFIX})
      set(KROMADOT_FUZZ_PREFIX "$ENV{KROMADOT_FUZZ_PREFIX}")
    elseif(DEFINED ENV{XDG_CACHE_HOME})
      set(KROMADOT_FUZZ_PREFIX "$ENV{XDG_CACHE_HOME}/kromadot/fuzz-deps/current")
    else()
      set(KROMADOT_FUZZ_PREFIX "$ENV{HOME}/.cache/kromadot/fuzz-deps/current")
    endif()
  endif()
  if(NOT EXISTS "${KROMADOT_FUZZ_PREFIX}/.complete")
    message(FATAL_ERROR "No instrumented libraries in ${KROMADOT_FUZZ_PREFIX}: run scripts/build-fuzz-deps.sh")
  endif()
  file(REAL_PATH "${KROMADOT_FUZZ_PREFIX}" KROMADOT_FUZZ_PREFIX)
  set(ENV{PKG_CONFIG_PATH} "${KROMADOT_FUZZ_PREFIX}/lib/pkgconfig")
  set(PKG_CONFIG_ARGN --static CACHE STRING "")
endif()

find_package(PkgConfig REQUIRED)

# toml++ is used header-only, so the Windows build needs nothing but its headers.
find_path(TOMLPP_INCLUDE_DIR NAMES toml++/toml.h REQUIRED)
add_library(dep_tomlpp INTERFACE)
target_include_directories(dep_tomlpp SYSTEM INTERFACE ${TOMLPP_INCLUDE_DIR})
target_compile_definitions(dep_tomlpp INTERFACE TOML_HEADER_ONLY=1 TOML_EXCEPTIONS=0 TOML_ENABLE_FORMATTERS=0)
