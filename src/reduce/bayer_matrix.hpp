// The 8x8 Bayer index matrix of ordered dithering, shared by the loops of
// every instruction set.
#pragma once

#include <array>
#include <cstdint>

namespace kromadot {

// Row y mod 8 after row, column x mod 8 within a row; each of 0-63 once.
// A pixel's offset is its entry minus 32, the same for all three channels.
inline constexpr std::array<std::uint8_t, 64> bayer_matrix = {
    0,  32, 8,  40, 2,  34, 10, 42,  //
    48, 16, 56, 24, 50, 18, 58, 26,  //
    12, 44, 4,  36, 14, 46, 6,  38,  //
    60, 28, 52, 20, 62, 30, 54, 22,  //
    3,  35, 11, 43, 1,  33, 9,  41,  //
    51, 19, 59, 27, 49, 17, 57, 25,  //
    15, 47, 7,  39, 13, 45, 5,  37,  //
    63, 31, 55, 23, 61, 29, 53, 21,
};

}  // namespace kromadot
