# Tests for loading and the library-backed decoders.

# Encoders for test pictures, shared with the end-to-end tests and the fuzz
# seed generator.
kromadot_pkg_dependency(webpmux libwebpmux)
kromadot_pkg_dependency(zlib zlib)
add_library(kromadot_library_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/library_fixtures.cpp)
target_include_directories(kromadot_library_fixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(kromadot_library_fixtures
  PUBLIC kromadot_core
  PRIVATE dep_spng dep_jpeg dep_gif dep_webp dep_webpmux dep_tiff dep_openexr dep_zlib kromadot_warnings)

kromadot_test(load_picture_tests ${CMAKE_CURRENT_LIST_DIR}/load_picture_test.cpp)
target_link_libraries(load_picture_tests PRIVATE kromadot_library_fixtures)

kromadot_test(library_decoder_tests ${CMAKE_CURRENT_LIST_DIR}/library_decoders_test.cpp)
target_link_libraries(library_decoder_tests PRIVATE kromadot_library_fixtures dep_spng dep_jpeg dep_webp)
