# Reads src/imageinput/formats.cmake, the list of picture formats, into
# variables of the including scope:
#   KROMADOT_FORMATS                every format, in the list's order
#   KROMADOT_DECODED_FORMATS        those with a decoder (kind own or library)
#   KROMADOT_OWN_FORMATS, KROMADOT_LIBRARY_FORMATS
#   KROMADOT_FORMAT_<format>_KIND, _FEED (ON/OFF), _NAME, _DOCUMENT_NAME,
#   _EXTENSIONS
# and defines kromadot_write_format_rows(<file>), which writes the list as
# C++ preprocessor rows for the code (see the file's opening comment).
# Also included by the script mode checks (cmake -P).
set(KROMADOT_FORMAT_LIST ${CMAKE_CURRENT_LIST_DIR}/../src/imageinput/formats.cmake)
cmake_path(NORMAL_PATH KROMADOT_FORMAT_LIST)

set(KROMADOT_FORMATS)
set(KROMADOT_DECODED_FORMATS)
set(KROMADOT_OWN_FORMATS)
set(KROMADOT_LIBRARY_FORMATS)

macro(kromadot_format format kind feed name document_name)
  if(NOT "${format}" MATCHES "^[a-z][a-z0-9]*$")
    message(FATAL_ERROR "${KROMADOT_FORMAT_LIST}: \"${format}\" is not a format's name (lower-case letters and digits)")
  endif()
  if("${format}" IN_LIST KROMADOT_FORMATS)
    message(FATAL_ERROR "${KROMADOT_FORMAT_LIST}: ${format} is listed twice")
  endif()
  if(NOT "${kind}" MATCHES "^(own|library|none)$")
    message(FATAL_ERROR "${KROMADOT_FORMAT_LIST}: ${format}: the kind is own, library or none, not \"${kind}\"")
  endif()
  if(NOT "${feed}" MATCHES "^(feed|-)$")
    message(FATAL_ERROR "${KROMADOT_FORMAT_LIST}: ${format}: the feed column is feed or -, not \"${feed}\"")
  endif()
  if("${ARGN}" STREQUAL "")
    message(FATAL_ERROR "${KROMADOT_FORMAT_LIST}: ${format} has no extension")
  endif()
  foreach(_kromadot_extension IN ITEMS ${ARGN})
    if(NOT "${_kromadot_extension}" MATCHES "^[a-z0-9]+$")
      message(FATAL_ERROR "${KROMADOT_FORMAT_LIST}: ${format}: the extension \"${_kromadot_extension}\" is not lower case")
    endif()
    if(DEFINED KROMADOT_EXTENSION_${_kromadot_extension})
      message(FATAL_ERROR "${KROMADOT_FORMAT_LIST}: .${_kromadot_extension} is both ${KROMADOT_EXTENSION_${_kromadot_extension}} and ${format}")
    endif()
    set(KROMADOT_EXTENSION_${_kromadot_extension} ${format})
  endforeach()
  list(APPEND KROMADOT_FORMATS ${format})
  if(NOT "${kind}" STREQUAL "none")
    list(APPEND KROMADOT_DECODED_FORMATS ${format})
  endif()
  if("${kind}" STREQUAL "own")
    list(APPEND KROMADOT_OWN_FORMATS ${format})
  elseif("${kind}" STREQUAL "library")
    list(APPEND KROMADOT_LIBRARY_FORMATS ${format})
  endif()
  set(KROMADOT_FORMAT_${format}_KIND ${kind})
  if("${feed}" STREQUAL "feed")
    if("${kind}" STREQUAL "none")
      message(FATAL_ERROR "${KROMADOT_FORMAT_LIST}: ${format} has no decoder, so no feed")
    endif()
    set(KROMADOT_FORMAT_${format}_FEED ON)
  else()
    set(KROMADOT_FORMAT_${format}_FEED OFF)
  endif()
  set(KROMADOT_FORMAT_${format}_NAME "${name}")
  set(KROMADOT_FORMAT_${format}_DOCUMENT_NAME "${document_name}")
  set(KROMADOT_FORMAT_${format}_EXTENSIONS ${ARGN})
endmacro()

include(${KROMADOT_FORMAT_LIST})
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KROMADOT_FORMAT_LIST})
endif()

function(kromadot_write_format_rows file)
  set(rows "// Written by CMake from src/imageinput/formats.cmake; change that list, not this file.
//
// One row a format or an extension, for code that defines the macros it
// needs before including this file (the others stay empty):
//   KROMADOT_DECODER(format, kind)   every format with a decoder, kind own or library
//   KROMADOT_OWN_DECODER(format)     every format of kind own
//   KROMADOT_FEED(format)            every format with a feed_<format>
//   KROMADOT_EXTENSION(format, extension, name, decode, feed)
//                                    every extension, decode and feed null where there are none
//   KROMADOT_FORMAT(format, kind, document_name)
//                                    every format, those without a decoder too
// No include guard: each inclusion expands the rows again.
#ifndef KROMADOT_DECODER
#define KROMADOT_DECODER(format, kind)
#endif
#ifndef KROMADOT_OWN_DECODER
#define KROMADOT_OWN_DECODER(format)
#endif
#ifndef KROMADOT_FEED
#define KROMADOT_FEED(format)
#endif
#ifndef KROMADOT_EXTENSION
#define KROMADOT_EXTENSION(format, extension, name, decode, feed)
#endif
#ifndef KROMADOT_FORMAT
#define KROMADOT_FORMAT(format, kind, document_name)
#endif
")
  foreach(format IN LISTS KROMADOT_FORMATS)
    set(kind ${KROMADOT_FORMAT_${format}_KIND})
    string(APPEND rows "KROMADOT_FORMAT(${format}, ${kind}, \"${KROMADOT_FORMAT_${format}_DOCUMENT_NAME}\")\n")
    if(NOT "${kind}" STREQUAL "none")
      string(APPEND rows "KROMADOT_DECODER(${format}, ${kind})\n")
    endif()
    if(kind STREQUAL "own")
      string(APPEND rows "KROMADOT_OWN_DECODER(${format})\n")
    endif()
    set(decode nullptr)
    set(feed nullptr)
    if(NOT "${kind}" STREQUAL "none")
      set(decode decode_${format})
    endif()
    if(KROMADOT_FORMAT_${format}_FEED)
      string(APPEND rows "KROMADOT_FEED(${format})\n")
      set(feed feed_${format})
    endif()
    foreach(extension IN LISTS KROMADOT_FORMAT_${format}_EXTENSIONS)
      string(APPEND rows "KROMADOT_EXTENSION(${format}, \"${extension}\", \"${KROMADOT_FORMAT_${format}_NAME}\", ${decode}, ${feed})\n")
    endforeach()
  endforeach()
  string(APPEND rows "#undef KROMADOT_DECODER
#undef KROMADOT_OWN_DECODER
#undef KROMADOT_FEED
#undef KROMADOT_EXTENSION
#undef KROMADOT_FORMAT
")
  file(CONFIGURE OUTPUT ${file} CONTENT "${rows}" @ONLY)
endfunction()
