# Fails when a document's list of formats disagrees with
# src/imageinput/formats.cmake. One way:
# the user's README and the manual page name every format (and the README
# each extension other than the format's own name), the Windows README every
# format it reads;
# the developers' documents name every fuzz target; and the extension table
# of doc/formats.md has every extension, no other, on a row with the format's
# name and how it is decoded.
# Both ways (every format of the kind, and none of another): the README's
# lists of library decoders, of its own decoders and of the formats only
# recognised; the manual page's sentences on the formats read and those only
# recognised; the Windows README's list; the contract's entry on the formats
# refused; doc/formats.md's row of refusals for "is not supported" and its
# sections of library and own decoders, one item each; and the fuzz targets
# the documents name.
# Run as: cmake -P tests/docs/format_lists.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Formats.cmake)
set(root ${CMAKE_CURRENT_LIST_DIR}/../..)

set(missing)
# The text of a document with its line breaks, troff's quotes and commas as
# single spaces, so that a name split over two lines is still found.
function(read_document variable path)
  file(READ ${root}/${path} text)
  string(REGEX REPLACE "[ \t\r\n\",]+" " " text " ${text} ")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# Whether `text` names `word` with no letter or digit on either side.
function(names variable text word)
  string(REGEX REPLACE "([][.+*?^$()|\\\\])" "\\\\\\1" pattern "${word}")
  if(text MATCHES "[^A-Za-z0-9_]${pattern}[^A-Za-z0-9_]")
    set(${variable} ON PARENT_SCOPE)
  else()
    set(${variable} OFF PARENT_SCOPE)
  endif()
endfunction()

foreach(document README.md doc/kromadot.1.in packaging/README-windows.txt)
  read_document(text ${document})
  set(formats ${KROMADOT_FORMATS})
  if(document STREQUAL "packaging/README-windows.txt")
    set(formats ${KROMADOT_DECODED_FORMATS})
  endif()
  foreach(format IN LISTS formats)
    names(found "${text}" "${KROMADOT_FORMAT_${format}_DOCUMENT_NAME}")
    if(NOT found)
      list(APPEND missing "${document} does not name ${KROMADOT_FORMAT_${format}_DOCUMENT_NAME} (${format})")
    endif()
  endforeach()
endforeach()

read_document(readme README.md)
foreach(format IN LISTS KROMADOT_FORMATS)
  string(TOLOWER "${KROMADOT_FORMAT_${format}_DOCUMENT_NAME}" own_name)
  foreach(extension IN LISTS KROMADOT_FORMAT_${format}_EXTENSIONS)
    if(NOT extension STREQUAL own_name)
      names(found "${readme}" ".${extension}")
      if(NOT found)
        list(APPEND missing "README.md does not name the extension .${extension} (${format})")
      endif()
    endif()
  endforeach()
endforeach()

# The fuzz targets may be described in the README or in any file of doc/.
file(GLOB developer_documents RELATIVE ${root} ${root}/doc/*.md)
set(developers " ")
foreach(document README.md ${developer_documents})
  read_document(text ${document})
  string(APPEND developers "${text}")
endforeach()
foreach(format IN LISTS KROMADOT_DECODED_FORMATS)
  names(found "${developers}" "fuzz_${format}")
  if(NOT found)
    list(APPEND missing "neither README.md nor doc/*.md names the fuzz target fuzz_${format}")
  endif()
endforeach()

# doc/formats.md: rows "| `.a`, `.b` | Name | decoded by |".
file(STRINGS ${root}/doc/formats.md table_rows REGEX "^\\| `\\.")
set(tabled_extensions)
foreach(row IN LISTS table_rows)
  string(REGEX MATCHALL "`\\.[a-z0-9]+`" row_extensions "${row}")
  foreach(quoted IN LISTS row_extensions)
    string(REGEX REPLACE "`\\.([a-z0-9]+)`" "\\1" extension "${quoted}")
    list(APPEND tabled_extensions ${extension})
    if(NOT DEFINED KROMADOT_EXTENSION_${extension})
      list(APPEND missing "doc/formats.md has .${extension}, which src/imageinput/formats.cmake does not list")
      continue()
    endif()
    set(format ${KROMADOT_EXTENSION_${extension}})
    set(kind ${KROMADOT_FORMAT_${format}_KIND})
    names(found "${row}" "${KROMADOT_FORMAT_${format}_DOCUMENT_NAME}")
    if(NOT found)
      list(APPEND missing "doc/formats.md: the row of .${extension} does not name ${KROMADOT_FORMAT_${format}_DOCUMENT_NAME}")
    endif()
    string(FIND "${row}" "own decoder" own_at)
    string(FIND "${row}" "recognised" recognised_at)
    if((kind STREQUAL "own") AND own_at EQUAL -1)
      list(APPEND missing "doc/formats.md: the row of .${extension} does not say \"own decoder\"")
    elseif((kind STREQUAL "library") AND NOT (own_at EQUAL -1 AND recognised_at EQUAL -1))
      list(APPEND missing "doc/formats.md: the row of .${extension} does not name the library that decodes it")
    elseif((kind STREQUAL "none") AND recognised_at EQUAL -1)
      list(APPEND missing "doc/formats.md: the row of .${extension} does not say it is recognised and refused")
    endif()
  endforeach()
endforeach()
foreach(format IN LISTS KROMADOT_FORMATS)
  foreach(extension IN LISTS KROMADOT_FORMAT_${format}_EXTENSIONS)
    if(NOT extension IN_LIST tabled_extensions)
      list(APPEND missing "doc/formats.md's table has no row for .${extension} (${format})")
    endif()
  endforeach()
endforeach()

# Lists of formats by kind, each checked both ways: the passage must name
# every format of the kind and no format of another.
function(check_named_set document passage kind_list what)
  foreach(format IN LISTS KROMADOT_FORMATS)
    names(found "${passage}" "${KROMADOT_FORMAT_${format}_DOCUMENT_NAME}")
    set(belongs OFF)
    if(format IN_LIST ${kind_list})
      set(belongs ON)
    endif()
    if(belongs AND NOT found)
      list(APPEND missing "${document}: ${what} leaves out ${KROMADOT_FORMAT_${format}_DOCUMENT_NAME} (${format})")
    elseif(found AND NOT belongs)
      list(APPEND missing "${document}: ${what} names ${KROMADOT_FORMAT_${format}_DOCUMENT_NAME} (${format}), which is of kind ${KROMADOT_FORMAT_${format}_KIND}")
    endif()
  endforeach()
  set(missing "${missing}" PARENT_SCOPE)
endfunction()

set(KROMADOT_NONE_FORMATS)
foreach(format IN LISTS KROMADOT_FORMATS)
  if(KROMADOT_FORMAT_${format}_KIND STREQUAL "none")
    list(APPEND KROMADOT_NONE_FORMATS ${format})
  endif()
endforeach()

# The sentence (or the part of a list up to a semicolon) of a document that
# holds `marker`; an empty one when there is none, which is a fault.
function(passage_with variable document marker)
  read_document(text ${document})
  string(REPLACE ";" "<s>" text "${text}")
  string(REGEX REPLACE "([A-Za-z0-9)`])\\. " "\\1.;" text "${text}")
  string(REPLACE "<s>" ";" text "${text}")
  set(found "")
  foreach(sentence IN LISTS text)
    string(FIND "${sentence}" "${marker}" at)
    if(NOT at EQUAL -1)
      set(found " ${sentence} ")
      break()
    endif()
  endforeach()
  if(found STREQUAL "")
    list(APPEND missing "${document} has no passage saying \"${marker}\"")
    set(missing "${missing}" PARENT_SCOPE)
  endif()
  set(${variable} "${found}" PARENT_SCOPE)
endfunction()

set(KROMADOT_DECODED_LIST ${KROMADOT_DECODED_FORMATS})
foreach(check
    "README.md|through Debian's libraries|KROMADOT_LIBRARY_FORMATS|the list of library decoders"
    "README.md|through the tool's own decoders|KROMADOT_OWN_FORMATS|the list of the tool's own decoders"
    "README.md|recognised but not supported|KROMADOT_NONE_FORMATS|the sentence on formats recognised but not supported"
    "doc/kromadot.1.in|chooses the format|KROMADOT_DECODED_LIST|the sentence on the formats read"
    "doc/kromadot.1.in|recognised but not supported|KROMADOT_NONE_FORMATS|the sentence on formats recognised but not supported"
    "packaging/README-windows.txt|Picture formats|KROMADOT_DECODED_LIST|the list of formats read"
    "doc/contract.md|recognised and refused|KROMADOT_NONE_FORMATS|the entry on formats recognised and refused")
  string(REPLACE "|" ";" fields "${check}")
  list(GET fields 0 document)
  list(GET fields 1 marker)
  list(GET fields 2 kind_list)
  list(GET fields 3 what)
  passage_with(passage ${document} "${marker}")
  if(NOT passage STREQUAL "")
    check_named_set(${document} "${passage}" ${kind_list} "${what}")
  endif()
endforeach()

# doc/formats.md: the refusals' table names the formats recognised only, and
# each kind of decoder has a section with one item ("- <name>: ...") per
# format of that kind.
file(STRINGS ${root}/doc/formats.md refusal_rows REGEX "^\\| `The image format <Format> is not supported`")
if(refusal_rows STREQUAL "")
  list(APPEND missing "doc/formats.md: the table of refusals has no row for \"The image format <Format> is not supported\"")
else()
  check_named_set(doc/formats.md " ${refusal_rows} " KROMADOT_NONE_FORMATS "the refusals' row \"is not supported\"")
endif()
file(READ ${root}/doc/formats.md formats_text)
foreach(section "The library decoders|KROMADOT_LIBRARY_FORMATS" "The tool's own decoders|KROMADOT_OWN_FORMATS")
  string(REPLACE "|" ";" fields "${section}")
  list(GET fields 0 heading)
  list(GET fields 1 kind_list)
  string(FIND "${formats_text}" "\n## ${heading}\n" at)
  if(at EQUAL -1)
    list(APPEND missing "doc/formats.md has no section \"## ${heading}\"")
    continue()
  endif()
  string(SUBSTRING "${formats_text}" ${at} -1 rest)
  string(SUBSTRING "${rest}" 4 -1 rest)
  string(FIND "${rest}" "\n## " end)
  if(NOT end EQUAL -1)
    string(SUBSTRING "${rest}" 0 ${end} rest)
  endif()
  string(REGEX MATCHALL "\n- [^:\n]+:" heads "${rest}")
  set(items " ")
  foreach(head IN LISTS heads)
    string(REGEX REPLACE "^\n- (.*):$" "\\1" head "${head}")
    string(APPEND items "<${head}> ")
  endforeach()
  foreach(format IN LISTS KROMADOT_FORMATS)
    string(FIND "${items}" "<${KROMADOT_FORMAT_${format}_DOCUMENT_NAME}>" item_at)
    if(format IN_LIST ${kind_list} AND item_at EQUAL -1)
      list(APPEND missing "doc/formats.md: \"## ${heading}\" has no item \"- ${KROMADOT_FORMAT_${format}_DOCUMENT_NAME}:\" (${format})")
    elseif(NOT format IN_LIST ${kind_list} AND NOT item_at EQUAL -1)
      list(APPEND missing "doc/formats.md: \"## ${heading}\" has an item for ${KROMADOT_FORMAT_${format}_DOCUMENT_NAME} (${format}), which is of kind ${KROMADOT_FORMAT_${format}_KIND}")
    endif()
  endforeach()
endforeach()

# Every fuzz target the documents name is one: a format's decoder, or a file
# fuzz/fuzz_<name>.cpp.
string(REGEX MATCHALL "fuzz_[a-z0-9_]+" named_targets "${developers}")
list(REMOVE_DUPLICATES named_targets)
foreach(target IN LISTS named_targets)
  string(REGEX REPLACE "^fuzz_" "" format "${target}")
  if(NOT format IN_LIST KROMADOT_DECODED_FORMATS AND NOT EXISTS ${root}/fuzz/${target}.cpp)
    list(APPEND missing "the documents name the fuzz target ${target}, which is neither a decoded format's nor in fuzz/")
  endif()
endforeach()

if(missing)
  list(JOIN missing "\n  " lines)
  message(FATAL_ERROR "The documents and src/imageinput/formats.cmake disagree:\n  ${lines}")
endif()
