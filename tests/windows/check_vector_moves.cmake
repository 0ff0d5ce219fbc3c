# Fails unless every source file of the build with a region compiled for
# AVX2 or AVX-512 (KROMADOT_TARGET_BEGIN("avx...")) is compiled with
# -Wa,-muse-unaligned-vector-move. 64-bit Windows keeps the stack 16-byte
# aligned only, and GCC cannot align 32- and 64-byte spill slots there: the
# assembler must turn every aligned vector move into an unaligned one, or a
# spill can fault. A source property set in another folder than the one
# that makes the target is silently lost, so the compile commands
# themselves are read.
# Usage: cmake -DCOMMANDS=<build folder>/compile_commands.json -P check_vector_moves.cmake
set(option "-Wa,-muse-unaligned-vector-move")
file(READ "${COMMANDS}" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(checked "")
set(missing "")
foreach(i RANGE ${last})
  string(JSON source GET "${commands}" ${i} file)
  if(NOT EXISTS "${source}")
    continue()
  endif()
  file(STRINGS "${source}" regions REGEX "KROMADOT_TARGET_BEGIN\\(\"avx")
  if(NOT regions)
    continue()
  endif()
  string(JSON command GET "${commands}" ${i} command)
  string(FIND "${command}" " ${option}" at)
  if(at EQUAL -1)
    list(APPEND missing "${source}")
  else()
    list(APPEND checked "${source}")
  endif()
endforeach()
foreach(source IN LISTS checked)
  message(STATUS "compiled with ${option}: ${source}")
endforeach()
if(missing)
  list(JOIN missing "\n  " lines)
  message(FATAL_ERROR "compiled for AVX2 or AVX-512 without ${option}:\n  ${lines}")
endif()
if(NOT checked)
  message(FATAL_ERROR "no AVX2 or AVX-512 source in ${COMMANDS}: nothing was checked")
endif()
