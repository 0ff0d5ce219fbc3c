# The seed writer, fuzz/make_seeds.cpp: an ordinary program (no fuzzer main)
# that writes every fuzz target's seeds into a folder and fails when a
# format with a decoder gets none. Built by the `fuzz` presets for the
# fuzzing scripts, and by the native test builds so that a format without
# its seeds_<format> stops the quick loop's build too.
add_executable(make_seeds ${CMAKE_CURRENT_LIST_DIR}/make_seeds.cpp)
target_link_libraries(make_seeds PRIVATE kromadot_core kromadot_library_fixtures kromadot_own_fixtures
  kromadot_hostile_pictures)
