#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <limits>
#include <vector>

#include "reduce/color_search.hpp"
#include "reduce/reduce.hpp"
#include "test_support.hpp"

namespace kromadot {
namespace {

constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

struct SearchCase {
    const char* name;
    std::vector<PaletteColor> palette;
    PaletteColor pixel;
    std::size_t expected;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

std::vector<SearchCase> search_cases() {
    return {
        {"one_entry_whatever_the_pixel", {{7, 8, 9}}, {int_min, int_max, -5}, 0},
        {"exact_match_is_the_first_of_duplicates", {{9, 9, 9}, {1, 2, 3}, {4, 4, 4}, {1, 2, 3}}, {1, 2, 3}, 1},
        {"duplicates_of_the_nearest_colour", {{50, 50, 50}, {50, 50, 50}}, {10, 200, 90}, 0},
        // Distance 100 each; keys 14400 (hue 120) and 0 (hue 0): the later entry wins.
        {"grey_prefers_the_hue_of_the_pixel", {{100, 110, 100}, {110, 100, 100}}, {100, 100, 100}, 1},
        // Hues -6 and +6 give equal keys; wrapping -6 to 354 would pick the second.
        {"mirror_hues_keep_the_first", {{200, 100, 110}, {200, 110, 100}}, {200, 100, 100}, 0},
        {"mirror_hues_other_order", {{200, 110, 100}, {200, 100, 110}}, {200, 100, 100}, 0},
        // Searched as it is: (300, -20, 1) lies at distance 1; clamped to (255, 0, 0) the pixel
        // would match the first entry exactly.
        {"pixel_outside_0_255_is_not_clamped", {{255, 0, 0}, {255, 0, 0}, {300, -20, 1}}, {300, -20, 0}, 2},
        {"unclamped_pixel_against_palette", {{200, 0, 0}, {255, 0, 0}}, {300, -20, 0}, 1},
        // -2^31 - 1 wraps to 2^31 - 1, whose square is below (2^31)^2: (1,0,0) is nearer than (0,0,0).
        {"differences_wrap_in_32_bits", {{0, 0, 0}, {1, 0, 0}}, {int_min, 0, 0}, 1},
        // 3 * 2^62 does not fit a signed 64-bit number; it must still count as far, not negative.
        {"largest_distances_do_not_overflow", {{0, 0, 0}, {int_min + 1, int_min + 1, int_min + 1}},
         {int_min, int_min, int_min}, 1},
        // Both at distance 4. The first entry's saturation differs from the pixel's by about 2^32,
        // whose square does not fit: a wrapped key would be 0 and let it win; saturated, it loses.
        {"huge_saturation_difference_saturates_the_key", {{1, int_min, int_min}, {-1, int_min + 2, int_min}},
         {-1, int_min, int_min}, 1},
    };
}

class NearestColor : public ::testing::TestWithParam<SearchCase> {};

TEST_P(NearestColor, ChoosesTheExpectedEntry) {
    const SearchCase& c = GetParam();
    const PaletteColor& chosen = nearest_color(c.palette, c.pixel);
    EXPECT_EQ(&chosen - c.palette.data(), static_cast<std::ptrdiff_t>(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, NearestColor, ::testing::ValuesIn(search_cases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SquaredDistance, UsesTheValuesUnclamped) {
    EXPECT_EQ(squared_distance({300, -20, 0}, {255, 0, 0}), 2425u);
    EXPECT_EQ(squared_distance({int_min, int_min, int_min}, {0, 0, 0}), 3 * (std::uint64_t{1} << 62));
}

struct KeyCase {
    const char* name;
    PaletteColor pixel;
    PaletteColor entry;
    std::int64_t key;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

std::vector<KeyCase> key_cases() {
    return {
        {"black_against_white_is_one_value_step", {0, 0, 0}, {255, 255, 255}, 1},
        {"black_against_mid_grey_is_zero", {0, 0, 0}, {128, 128, 128}, 0},
        {"pure_red_against_grey_is_one_saturation_step", {255, 0, 0}, {128, 128, 128}, 1},
        // Single precision puts this hue just below 6, so it truncates to 5.
        {"hue_just_below_six_truncates_to_five", {100, 100, 100}, {200, 110, 100}, 25},
        {"hue_difference_is_not_the_short_way_round", {255, 0, 0}, {0, 0, 255}, 240 * 240},
        // Hue about -5.9; moved to 354 it would give a key near 354^2.
        {"negative_red_hue_is_not_wrapped", {255, 0, 0}, {255, 0, 25}, 25},
        {"value_above_one_counts", {510, 0, 0}, {255, 0, 0}, 1},
    };
}

class HsvKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(HsvKey, MatchesTheWorkedValue) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(hsv_key(hsv_of(c.pixel), hsv_of(c.entry)), c.key);
}

INSTANTIATE_TEST_SUITE_P(Cases, HsvKey, ::testing::ValuesIn(key_cases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(HsvOf, SinglePrecisionHuesOfTheWorkedExamples) {
    const float hue = hsv_of({200, 110, 100}).h;
    EXPECT_LT(hue, 6.0f);
    EXPECT_GT(hue, 5.99f);
    EXPECT_EQ(hsv_of({200, 100, 110}).h, -hue);  // mirror image of each other
    EXPECT_EQ(hsv_of({100, 100, 100}).h, 0.0f);
}

TEST(NearestColorDeath, EmptyPaletteIsFatal) {
    const std::vector<PaletteColor> empty;
    EXPECT_EXIT((void)nearest_color(empty, {1, 2, 3}), ::testing::ExitedWithCode(101), "empty palette");
}

}  // namespace
}  // namespace kromadot
