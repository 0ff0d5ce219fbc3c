#include <gtest/gtest.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <limits>
#include <vector>

#include "reduce/band_pace.hpp"
#include "reduce/dithering.hpp"
#include "reduce/reduce.hpp"
#include "test_support.hpp"

namespace kromadot {
namespace {

using testing_support::builtin_palette;
using testing_support::builtin_taps;
using testing_support::job_of;
using testing_support::pixel_at;
using testing_support::Random;
using testing_support::raster_of;

std::vector<PaletteColor> reds(std::vector<std::int32_t> values) {
    std::vector<PaletteColor> out;
    for (std::int32_t v : values) out.push_back({v, 0, 0});
    return out;
}

std::vector<PaletteColor> random_pixels(Random& random, std::size_t count) {
    std::vector<PaletteColor> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back({random.channel(0, 255), random.channel(0, 255), random.channel(0, 255)});
    }
    return out;
}

// What a pixel becomes when nothing but its own source value counts.
PaletteColor mapped(const std::vector<PaletteColor>& palette, PaletteColor source) {
    return nearest_color(palette, source);
}

PaletteColor low_bits(PaletteColor c) {
    return {c.r & 0xff, c.g & 0xff, c.b & 0xff};
}

TEST(DiffuseError, CentreOfThreeByThreeGetsFourSeparatelyTruncatedShares) {
    // Coarse steps 0 and 100 make the edge pixels' errors 40, 10, 30 and 40;
    // the fine run 200..255 shows the centre's value exactly.
    std::vector<std::int32_t> values = {0, 100};
    for (std::int32_t v = 200; v <= 255; ++v) values.push_back(v);
    const RgbRaster source = raster_of(3, 3, reds({40, 110, 130, 40, 200, 0, 0, 0, 0}));
    const ConversionJob job = diffuse_error(job_of(source, reds(values), builtin_taps()));
    // 200 + trunc(40/16) + trunc(50/16) + trunc(90/16) + trunc(280/16) = 200 + 2 + 3 + 5 + 17.
    // Summing the exact shares first would give 228, rounding them 230.
    EXPECT_EQ(pixel_at(job.result, 1, 1), (PaletteColor{227, 0, 0}));
    EXPECT_EQ(job.result.bytes, raster_of(3, 3, reds({0, 100, 100, 0, 227, 0, 0, 0, 0})).bytes);
}

TEST(DiffuseError, ValuesReachTheSearchUnclamped) {
    // The left neighbour 255 becomes 200 and hands 24 (55 * 7/16) to the centre,
    // 250 + 24 = 274; clamped to 255 it would choose (255, 0, 0) instead.
    const std::vector<PaletteColor> palette = {{200, 100, 0}, {274, 0, 0}, {255, 0, 0}};
    const RgbRaster source = raster_of(3, 3,
                                       {{200, 100, 0}, {200, 100, 0}, {200, 100, 0},  //
                                        {255, 100, 0}, {250, 0, 0}, {200, 100, 0},    //
                                        {200, 100, 0}, {200, 100, 0}, {200, 100, 0}});
    const ConversionJob job = diffuse_error(job_of(source, palette, builtin_taps()));
    EXPECT_EQ(pixel_at(job.result, 1, 1), low_bits({274, 0, 0}));
}

TEST(DiffuseError, EdgePixelsBecomeTheColourOfTheirOwnSource) {
    Random random(11);
    const std::vector<PaletteColor> palette = builtin_palette();
    for (auto [width, height] : {std::pair{7u, 6u}, std::pair{3u, 9u}, std::pair{12u, 3u}}) {
        const std::vector<PaletteColor> pixels = random_pixels(random, std::size_t{width} * height);
        const ConversionJob job = diffuse_error(job_of(raster_of(width, height, pixels), palette, builtin_taps()));
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                if (x != 0 && y != 0 && x != width - 1 && y != height - 1) continue;
                EXPECT_EQ(pixel_at(job.result, x, y), mapped(palette, pixels[y * width + x]))
                    << width << "x" << height << " at " << x << "," << y;
            }
        }
    }
}

struct PlainMappingCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<DiffusionTap> taps;
};

void PrintTo(const PlainMappingCase& c, std::ostream* os) { *os << c.name; }

std::vector<PlainMappingCase> plain_mapping_cases() {
    const std::vector<DiffusionTap> everywhere = {{1, 0, 0.9}, {-1, 1, 0.9}, {0, 1, 0.9}, {1, 1, 0.9}, {0, -1, 0.9},
                                                  {-1, 0, 0.9}, {0, 0, 0.9}, {2, 2, 0.9}};
    return {
        {"one_by_one", 1, 1, builtin_taps()},
        {"one_wide", 1, 9, everywhere},
        {"two_wide", 2, 9, everywhere},
        {"one_high", 9, 1, everywhere},
        {"two_high", 9, 2, everywhere},
        {"two_by_two", 2, 2, everywhere},
        {"no_taps", 9, 7, {}},
    };
}

class DiffusePlainMapping : public ::testing::TestWithParam<PlainMappingCase> {};

TEST_P(DiffusePlainMapping, EqualsNearestColourOfEachPixel) {
    const PlainMappingCase& c = GetParam();
    Random random(c.width * 100 + c.height);
    const std::vector<PaletteColor> palette = builtin_palette();
    const std::vector<PaletteColor> pixels = random_pixels(random, std::size_t{c.width} * c.height);
    const ConversionJob job = diffuse_error(job_of(raster_of(c.width, c.height, pixels), palette, c.taps));
    std::vector<PaletteColor> expected;
    for (const PaletteColor& p : pixels) expected.push_back(mapped(palette, p));
    EXPECT_EQ(job.result.bytes, raster_of(c.width, c.height, expected).bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiffusePlainMapping, ::testing::ValuesIn(plain_mapping_cases()),
                         [](const auto& test) { return std::string(test.param.name); });

struct TapCase {
    const char* name;
    std::vector<DiffusionTap> taps;
    PaletteColor centre;  // expected result of pixel (1, 1)
};

TEST(DiffuseError, TapsApplyWhateverTheirDirection) {
    // Centre source red 100, its right neighbour red 60; palette black and red 255.
    const std::vector<PaletteColor> palette = {{0, 0, 0}, {255, 0, 0}};
    const RgbRaster source = raster_of(3, 3, reds({0, 0, 0, 0, 100, 60, 0, 0, 0}));
    const std::vector<TapCase> cases = {
        // The pixel itself: it holds black already and gets half its own error.
        {"onto_itself", {{0, 0, 0.5}}, {50, 0, 0}},
        // From (2, 1) back to the visited centre: error 60 arrives after its choice.
        {"backwards", {{-1, 0, 1.0}}, {60, 0, 0}},
        // Both, in list order: the centre first gives itself 100, then (2, 1) adds 60.
        {"both_in_order", {{0, 0, 1.0}, {-1, 0, 1.0}}, {160, 0, 0}},
        {"nan_weight_adds_nothing", {{0, 0, std::numeric_limits<double>::quiet_NaN()}}, {0, 0, 0}},
        // 100 * 1e10 saturates at 2^31 - 1.
        {"huge_share_saturates", {{0, 0, 1e10}}, low_bits({2147483647, 0, 0})},
        // The share -2^31 (saturated) wraps the sum: 0 + (-2^31) keeps the low byte 0.
        {"huge_negative_share_saturates", {{0, 0, -1e10}}, {0, 0, 0}},
    };
    for (const TapCase& c : cases) {
        const ConversionJob job = diffuse_error(job_of(source, palette, c.taps));
        EXPECT_EQ(pixel_at(job.result, 1, 1), c.centre) << c.name;
    }
}

TEST(DiffuseError, ColumnOneGivesNothingToColumnZero) {
    // Only the below-left tap: from (1, 0) it would land on (0, 1), an edge pixel.
    const std::vector<PaletteColor> palette = reds({0, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110});
    const RgbRaster source = raster_of(4, 4, reds({0, 40, 0, 0, 100, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const ConversionJob job = diffuse_error(job_of(source, palette, {{-1, 1, 1.0}}));
    EXPECT_EQ(pixel_at(job.result, 0, 1), (PaletteColor{100, 0, 0}));
    // (1, 0)'s error of 40 is dropped, not given to another pixel; (2, 0) errs by 0.
    EXPECT_EQ(pixel_at(job.result, 1, 1), (PaletteColor{100, 0, 0}));
}

TEST(BayerDither, OffsetsComeFromTheMatrixPosition) {
    // With every grey in the palette, each pixel shows the clamped value it was searched with.
    std::vector<PaletteColor> greys;
    for (std::int32_t v = 0; v <= 255; ++v) greys.push_back({v, v, v});
    struct Case {
        std::uint32_t x, y;
        std::int32_t source, expected;
    };
    const std::vector<Case> cases = {
        {0, 0, 255, 223},   // matrix 0: offset -32
        {1, 0, 77, 77},     // matrix 32: offset 0
        {0, 7, 100, 131},   // matrix 63: offset +31
        {0, 7, 250, 255},   // 281 clamps to 255
        {0, 0, 0, 0},       // -32 clamps to 0
        {0, 0, 31, 0},      // -1 clamps to 0
        {0, 7, 224, 255},   // exactly 255 stays 255
        {7, 7, 100, 89},    // matrix 21
        {8, 0, 255, 223},   // the pattern repeats every 8 pixels
        {0, 8, 255, 223},
        {16, 24, 255, 223},
        {8, 15, 77, 108},   // as (0, 7): matrix 63
    };
    for (const Case& c : cases) {
        const std::vector<PaletteColor> pixels(17 * 25, PaletteColor{c.source, c.source, c.source});
        const ConversionJob job = bayer_dither(job_of(raster_of(17, 25, pixels), greys, builtin_taps()));
        EXPECT_EQ(pixel_at(job.result, c.x, c.y), (PaletteColor{c.expected, c.expected, c.expected}))
            << "source " << c.source << " at " << c.x << "," << c.y;
    }
}

TEST(BayerDither, ResultDoesNotDependOnTheTaps) {
    Random random(5);
    const std::vector<PaletteColor> pixels = random_pixels(random, 19 * 13);
    const RgbRaster source = raster_of(19, 13, pixels);
    const ConversionJob first = bayer_dither(job_of(source, builtin_palette(), builtin_taps()));
    const std::vector<std::vector<DiffusionTap>> others = {
        {}, {{0, 0, 0.0}}, {{1, 0, 1e9}, {0, 0, 1.0}, {-1, -1, -3.0}}};
    for (const auto& taps : others) {
        const ConversionJob job = bayer_dither(job_of(source, builtin_palette(), taps));
        EXPECT_EQ(job.result.bytes, first.result.bytes);
        EXPECT_EQ(job.taps, taps);
    }
}

struct EmptySize {
    std::uint32_t width;
    std::uint32_t height;
};

class EmptyPictureDithering : public ::testing::TestWithParam<EmptySize> {};

TEST_P(EmptyPictureDithering, NeverSearchesAndGivesAnEmptyResult) {
    const EmptySize s = GetParam();
    // An empty palette would be fatal at the first search, so none happens.
    ConversionJob job;
    job.width = s.width;
    job.height = s.height;
    job.taps = builtin_taps();
    for (const ConversionJob& done : {diffuse_error(job), bayer_dither(job)}) {
        EXPECT_EQ(done.result.width, s.width);
        EXPECT_EQ(done.result.height, s.height);
        EXPECT_TRUE(done.result.bytes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EmptyPictureDithering,
                         ::testing::Values(EmptySize{0, 0}, EmptySize{0, 5}, EmptySize{5, 0}));

TEST(DitheringDeath, EmptyPaletteIsFatalAtTheFirstPixel) {
    const ConversionJob job = job_of(raster_of(1, 1, {{1, 2, 3}}), {}, builtin_taps());
    EXPECT_EXIT((void)diffuse_error(job), ::testing::ExitedWithCode(101), "empty palette");
    EXPECT_EXIT((void)bayer_dither(job), ::testing::ExitedWithCode(101), "empty palette");
}

// The threads a picture is dithered on: as many as pay, and never so many
// that their working rows (eight a thread and one, at 16 bytes a pixel)
// make the peak grow past what the result raster costs. The bytes are the
// same on any count, so only a table shows a count gone wrong.
TEST(ThreadsForPicture, AsManyAsPayWithinTheWorkingRowsShare) {
    struct Case {
        std::uint32_t width, height, cores;
        bool working_rows;  // error diffusion; ordered dithering keeps none
        std::uint32_t threads;
    };
    const Case cases[] = {
        {4000, 3000, 16, true, 5},     // a 64th of the rows: five bands of eight
        {8000, 6000, 16, true, 11},
        {4000, 3000, 16, false, 15},   // one a core but the decoder's
        {4000, 3000, 2, true, 2},      // two cores: both
        {4000, 3000, 1, true, 1},
        {1280, 720, 16, true, 2},      // two threads' rows are under a 16th of 720
        {100000, 272, 16, true, 2},
        {100000, 271, 16, true, 1},    // on fewer rows a second thread costs more than it may
        {100000, 200, 16, true, 1},
        {1000000, 17, 16, true, 1},
        {1000000, 17, 16, false, 15},
        {512, 511, 16, true, 1},       // under two threads' worth of pixels
        {512, 512, 16, true, 2},
        {512, 512, 16, false, 2},
        {64, 100000, 16, false, 15},
        {64, 100000, 4, true, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(threads_for_picture(c.width, c.height, c.cores, c.working_rows), c.threads)
            << c.width << " x " << c.height << " on " << c.cores << " cores"
            << (c.working_rows ? "" : ", ordered");
    }
}

#if defined(__linux__)
// The cores counted are those the process may run on (taskset, a
// container's share), not all the machine has: more threads than those
// would only take turns.
TEST(UsableCores, FollowTheProcessAffinity) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &before)) allowed.push_back(cpu);
    }
    for (std::size_t count = 1; count <= std::min<std::size_t>(allowed.size(), 3); ++count) {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(usable_cores(), count);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(usable_cores(), allowed.size());
}
#endif

}  // namespace
}  // namespace kromadot
