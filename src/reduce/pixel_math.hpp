// Small pieces of pixel arithmetic shared by the colour-reduction steps.
// Pixel values are signed 32-bit numbers that wrap around; the helpers do the
// wrapping through unsigned arithmetic so that it is defined behaviour.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kromadot {

[[nodiscard]] inline std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

[[nodiscard]] inline std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// A 64-bit float to a signed 32-bit number: truncation toward zero,
// saturating at the 32-bit limits, NaN giving 0.
[[nodiscard]] inline std::int32_t truncate_to_int32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

}  // namespace kromadot
