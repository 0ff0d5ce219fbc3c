// The records that travel through one conversion, from the settings to the
// clipboard. Plain data only: each step takes a record by move and hands it on.
#pragma once

#include <cstdint>
#include <vector>

#include "common/large_buffers.hpp"

namespace kromadot {

// 8-bit RGB picture, rows from the top, pixels from the left, bytes R,G,B.
// An empty raster has no bytes and width and height 0.
struct RgbRaster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelBytes bytes;
};

// One palette entry in working form. Pixels handed to the colour search use
// the same form and may lie outside 0-255 once error has been diffused.
struct PaletteColor {
    std::int32_t r = 0;
    std::int32_t g = 0;
    std::int32_t b = 0;

    friend bool operator==(const PaletteColor&, const PaletteColor&) = default;
};

// One error-diffusion tap: column offset (right positive), row offset (down
// positive) and the share of the error it receives.
struct DiffusionTap {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    double weight = 0.0;

    friend bool operator==(const DiffusionTap&, const DiffusionTap&) = default;
};

struct ConversionJob {
    RgbRaster source;
    RgbRaster result;
    std::vector<PaletteColor> palette;  // position = palette index
    std::vector<DiffusionTap> taps;     // applied in this order
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The picture widened to one signed 32-bit plane per channel, row-major.
struct ChannelPlanes {
    std::vector<std::int32_t> red;
    std::vector<std::int32_t> green;
    std::vector<std::int32_t> blue;
};

}  // namespace kromadot
