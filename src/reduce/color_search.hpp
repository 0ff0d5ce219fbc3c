// The exact stages of the colour search, shared by the public nearest_color
// and the prepared search the dithering loops use.
#pragma once

#include <cstdint>
#include <span>

#include "common/types.hpp"

namespace kromadot {

// Squared RGB distance. Each difference wraps in 32 bits before it is
// widened; the sum of three squares of 32-bit numbers is below 3 * 2^62, so
// it is exact in an unsigned 64-bit number and never overflows.
[[nodiscard]] inline std::uint64_t squared_distance(PaletteColor a, PaletteColor b) {
    auto square = [](std::int32_t x, std::int32_t y) {
        const auto d = static_cast<std::int64_t>(
            static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(y)));
        return static_cast<std::uint64_t>(d * d);
    };
    return square(a.r, b.r) + square(a.g, b.g) + square(a.b, b.b);
}

struct Hsv {
    float h = 0.0f;
    float s = 0.0f;
    float v = 0.0f;
};

// Hue in degrees (red hues run from -60 to 60, never wrapped into 300-360),
// saturation and value, all in single precision.
[[nodiscard]] Hsv hsv_of(PaletteColor c);

// The tie-break key of an entry against the pixel: the three HSV differences
// truncated to integers, squared and summed, saturating at the largest
// signed 64-bit value.
[[nodiscard]] std::int64_t hsv_key(const Hsv& pixel, const Hsv& entry);

// Stage 2 and 3 over the entries whose distance equals `best`: the smallest
// key wins, the first in palette order among equal keys. `first` is the
// position of the first such entry; entries before it are not looked at.
[[nodiscard]] std::size_t break_tie(std::span<const PaletteColor> palette, PaletteColor pixel,
                                    std::uint64_t best, std::size_t first);

// The whole search in plain integer arithmetic; the palette must not be empty.
[[nodiscard]] std::size_t nearest_index_exact(std::span<const PaletteColor> palette, PaletteColor pixel);

}  // namespace kromadot
