# Tests for our own decoders.

# Fixture writers, shared with end-to-end tests and fuzz seeds.
add_library(kromadot_own_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/own_fixtures.cpp)
target_include_directories(kromadot_own_fixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(kromadot_own_fixtures PUBLIC kromadot_core PRIVATE kromadot_warnings)

kromadot_test(own_decoders_tests
  ${CMAKE_CURRENT_LIST_DIR}/pnm_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/farbfeld_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tga_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bmp_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ico_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dds_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hdr_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/own_file_source_test.cpp
)
target_link_libraries(own_decoders_tests PRIVATE kromadot_own_fixtures)
