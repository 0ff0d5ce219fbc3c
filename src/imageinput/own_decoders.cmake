# Decoders of our own, written from the formats' published descriptions:
# decode_<format>.cpp for each format of kind own in formats.cmake.
target_sources(kromadot_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/buffered_reader.cpp)
foreach(format IN LISTS KROMADOT_OWN_FORMATS)
  target_sources(kromadot_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/decode_${format}.cpp)
endforeach()
