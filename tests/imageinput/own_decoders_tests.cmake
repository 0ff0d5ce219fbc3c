# Tests for our own decoders.

# Fixture writers, shared with end-to-end tests and fuzz seeds.
add_library(kromadot_own_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/own_fixtures.cpp)
target_include_directories(kromadot_own_fixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(kromadot_own_fixtures PUBLIC kromadot_core PRIVATE kromadot_warnings)

# <format>_test.cpp for each format of kind own in src/imageinput/formats.cmake.
set(own_decoder_test_sources)
foreach(format IN LISTS KROMADOT_OWN_FORMATS)
  set(test_source ${CMAKE_CURRENT_LIST_DIR}/${format}_test.cpp)
  if(NOT EXISTS ${test_source})
    message(FATAL_ERROR "${format} is a decoder of our own in src/imageinput/formats.cmake, "
      "so its tests belong in tests/imageinput/${format}_test.cpp, which is missing")
  endif()
  list(APPEND own_decoder_test_sources ${test_source})
endforeach()
kromadot_test(own_decoders_tests ${own_decoder_test_sources} ${CMAKE_CURRENT_LIST_DIR}/own_decoder_tables_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/own_file_source_test.cpp)
target_link_libraries(own_decoders_tests PRIVATE kromadot_own_fixtures)
