/*
 * Checks both ends of the reduction: splitting an interleaved RGB source into three int32 planes,
 * and packing such planes back into the bytes of a job's result. Small literal rasters fix the
 * element order, a seeded random round trip ties the two functions together, and death tests pin
 * that bad sizes end the process with exit code 101 and a telling message. Where a job is moved
 * into pack_planes, the checks read the returned job, because the old one has been given away.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "reduce/reduce.hpp"
#include "test_support.hpp"

namespace kromadot {
namespace {

using testing_support::raster_of;
using testing_support::Random;

TEST(SplitPlanes, SeparatesChannelsInRowMajorOrder) {
    const RgbRaster source = raster_of(2, 2, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}});
    const ChannelPlanes planes = split_planes(source, 2, 2);
    EXPECT_EQ(planes.red, (std::vector<std::int32_t>{10, 40, 70, 100}));
    EXPECT_EQ(planes.green, (std::vector<std::int32_t>{20, 50, 80, 110}));
    EXPECT_EQ(planes.blue, (std::vector<std::int32_t>{30, 60, 90, 120}));
}

// The source is 3 pixels wide but only 2 columns are asked for, so the second row must start at
// pixel index 3 (value 4). Stepping by the requested width instead would give 1, 2, 3, 4.
TEST(SplitPlanes, RowsAdvanceByTheSourceWidth) {
    const RgbRaster source = raster_of(3, 2, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}, {6, 6, 6}});
    const ChannelPlanes planes = split_planes(source, 2, 2);
    EXPECT_EQ(planes.red, (std::vector<std::int32_t>{1, 2, 4, 5}));
}

struct EmptyCase {
    std::uint32_t width;
    std::uint32_t height;
};

class EmptyPicture : public ::testing::TestWithParam<EmptyCase> {};

// A raster without bytes is enough as soon as one side is 0, even when the other is 70000. The job
// starts with a 1x1 result, so leftover bytes would show, and the nonzero side must still be
// recorded in the packed size.
TEST_P(EmptyPicture, GivesEmptyPlanesAndAnEmptyResult) {
    const EmptyCase c = GetParam();
    const ChannelPlanes planes = split_planes(RgbRaster{}, c.width, c.height);
    EXPECT_TRUE(planes.red.empty());
    EXPECT_TRUE(planes.green.empty());
    EXPECT_TRUE(planes.blue.empty());
    ConversionJob job;
    job.width = c.width;
    job.height = c.height;
    job.result = raster_of(1, 1, {{9, 9, 9}});
    const ConversionJob packed = pack_planes(planes, std::move(job));
    EXPECT_EQ(packed.result.width, c.width);
    EXPECT_EQ(packed.result.height, c.height);
    EXPECT_TRUE(packed.result.bytes.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, EmptyPicture,
                         ::testing::Values(EmptyCase{0, 0}, EmptyCase{0, 7}, EmptyCase{7, 0}, EmptyCase{0, 70000}));

struct LowBitsCase {
    std::int32_t value;
    std::uint8_t byte;
};

class PackPlanes : public ::testing::TestWithParam<LowBitsCase> {};

// The constant 7 in green sits between the two tested bytes, so a value spilling over its own byte
// would disturb it. 300 is 256 + 44 and packs to 44, and -1 has all bits set and packs to 255;
// clamping would give 255 and 0.
TEST_P(PackPlanes, KeepsTheLowEightBits) {
    const LowBitsCase c = GetParam();
    ConversionJob job;
    job.width = 1;
    job.height = 1;
    const ConversionJob packed = pack_planes({{c.value}, {7}, {c.value}}, std::move(job));
    EXPECT_EQ(packed.result.bytes, (PixelBytes{c.byte, 7, c.byte}));
}

INSTANTIATE_TEST_SUITE_P(Values, PackPlanes,
                         ::testing::Values(LowBitsCase{256, 0}, LowBitsCase{-1, 255}, LowBitsCase{300, 44},
                                           LowBitsCase{255, 255}, LowBitsCase{0, 0},
                                           LowBitsCase{-2147483647 - 1, 0}, LowBitsCase{2147483647, 255}));

// The old result holds 27 bytes and the new one 6, so appending or a stale size would be noticed.
TEST(PackPlanes, ReplacesThePreviousResultAndKeepsTheRest) {
    ConversionJob job = testing_support::job_of(raster_of(2, 1, {{1, 2, 3}, {4, 5, 6}}), {{0, 0, 0}}, {{1, 0, 0.5}});
    job.result = raster_of(3, 3, std::vector<PaletteColor>(9, PaletteColor{200, 200, 200}));
    const ConversionJob packed = pack_planes({{11, 12}, {13, 14}, {15, 16}}, std::move(job));
    EXPECT_EQ(packed.result.width, 2u);
    EXPECT_EQ(packed.result.height, 1u);
    EXPECT_EQ(packed.result.bytes, (PixelBytes{11, 13, 15, 12, 14, 16}));
    EXPECT_EQ(packed.source.bytes, (PixelBytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(packed.palette, (std::vector<PaletteColor>{{0, 0, 0}}));
    EXPECT_EQ(packed.taps, (std::vector<DiffusionTap>{{1, 0, 0.5}}));
}

TEST(Planes, SplitThenPackReproducesTheSource) {
    Random random(7);
    for (std::uint32_t width : {1u, 2u, 5u, 31u}) {
        for (std::uint32_t height : {1u, 3u, 17u}) {
            std::vector<PaletteColor> pixels;
            for (std::uint32_t i = 0; i < width * height; ++i) {
                pixels.push_back({random.channel(0, 255), random.channel(0, 255), random.channel(0, 255)});
            }
            ConversionJob job = testing_support::job_of(raster_of(width, height, pixels), {}, {});
            // Must run before the next statement, which moves the job, and with it the source,
            // into pack_planes.
            ChannelPlanes planes = split_planes(job.source, width, height);
            const ConversionJob packed = pack_planes(std::move(planes), std::move(job));
            EXPECT_EQ(packed.result.bytes, packed.source.bytes) << width << "x" << height;
        }
    }
}

TEST(PlanesDeath, SourceSmallerThanThePictureIsFatal) {
    const RgbRaster source = raster_of(2, 2, std::vector<PaletteColor>(4));
    EXPECT_EXIT((void)split_planes(source, 3, 2), ::testing::ExitedWithCode(101), "outside the source raster");
    EXPECT_EXIT((void)split_planes(source, 2, 3), ::testing::ExitedWithCode(101), "outside the source raster");
    RgbRaster short_bytes = source;
    // A 2x2 picture needs 12 bytes; with 11 left only the last blue value is out of range,
    // although width and height still look right.
    short_bytes.bytes.pop_back();
    EXPECT_EXIT((void)split_planes(short_bytes, 2, 2), ::testing::ExitedWithCode(101), "outside the source raster");
}

// 65536 * 65536 is 2^32, which becomes 0 in 32 bits, so a wrapped count would make this picture
// pass for an empty one.
TEST(PlanesDeath, IndicesThatWouldWrapAreFatal) {
    EXPECT_EXIT((void)split_planes(RgbRaster{}, 65536, 65536), ::testing::ExitedWithCode(101), "too large");
}

TEST(PlanesDeath, ShortPlaneIsFatal) {
    ConversionJob job;
    job.width = 2;
    job.height = 1;
    EXPECT_EXIT((void)pack_planes({{1, 2}, {1}, {1, 2}}, job), ::testing::ExitedWithCode(101), "channel plane");
}

// (2^32 - 1)^2 still fits in 64 unsigned bits; only the factor of three bytes per pixel overflows.
// The planes are empty too, so the expected message also shows that the size is checked before the
// plane lengths.
TEST(PlanesDeath, OverflowingResultSizeIsFatal) {
    ConversionJob job;
    job.width = 0xffffffffu;
    job.height = 0xffffffffu;
    EXPECT_EXIT((void)pack_planes({}, job), ::testing::ExitedWithCode(101), "overflows");
}

}  // namespace
}  // namespace kromadot
