#include <array>
#include <utility>

#include "reduce/pixel_math.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

namespace {

// The 8x8 Bayer index matrix, row y mod 8 after row, column x mod 8 within a row.
constexpr std::array<std::uint8_t, 64> bayer_matrix = {
    0,  32, 8,  40, 2,  34, 10, 42,  //
    48, 16, 56, 24, 50, 18, 58, 26,  //
    12, 44, 4,  36, 14, 46, 6,  38,  //
    60, 28, 52, 20, 62, 30, 54, 22,  //
    3,  35, 11, 43, 1,  33, 9,  41,  //
    51, 19, 59, 27, 49, 17, 57, 25,  //
    15, 47, 7,  39, 13, 45, 5,  37,  //
    63, 31, 55, 23, 61, 29, 53, 21,
};

std::int32_t clamp_channel(std::int32_t v) {
    if (v < 0) return 0;
    if (v >= 255) return 255;
    return v;
}

}  // namespace

ConversionJob bayer_dither(ConversionJob job) {
    ChannelPlanes planes = split_planes(job.source, job.width, job.height);
    const std::uint32_t width = job.width;
    const std::uint32_t height = job.height;
    std::int32_t* red = planes.red.data();
    std::int32_t* green = planes.green.data();
    std::int32_t* blue = planes.blue.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t i = y * width + x;
            const std::int32_t offset = std::int32_t{bayer_matrix[(y % 8) * 8 + x % 8]} - 32;
            const PaletteColor shifted{clamp_channel(wrapping_add(red[i], offset)),
                                       clamp_channel(wrapping_add(green[i], offset)),
                                       clamp_channel(wrapping_add(blue[i], offset))};
            const PaletteColor chosen = nearest_color(job.palette, shifted);
            red[i] = chosen.r;
            green[i] = chosen.g;
            blue[i] = chosen.b;
        }
    }
    return pack_planes(std::move(planes), std::move(job));
}

}  // namespace kromadot
