// The text of pixels eight at a time, for processors with AVX2: the common
// case of the text, where every pixel holds a palette colour that the
// palette's hash table finds at its first probe, with the slot worked out
// for eight pixels at once and the keys and digits fetched by vector
// gathers. Anything else is left to the caller's pixel-by-pixel writing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kromadot {

// The hash table of the palette's colours, as userdata.cpp lays it out: a
// pixel packed as r << 16 | g << 8 | b goes to slot (rgb * multiplier) >>
// shift; keys[slot] is the colour that slot holds, and digits + 2 * slot the
// two hex digits of its index. `digits` has two bytes more than the slots
// need, as each pixel's two are fetched with the two after them.
struct FirstProbeTable {
    const std::uint32_t* keys = nullptr;
    const char* digits = nullptr;
    std::uint32_t multiplier = 0;
    std::uint32_t shift = 32;
};

// Pixels a block reads: its eight and the next two, since its bytes are
// loaded 16 at a time from the start of its first and of its fifth pixel.
inline constexpr std::size_t first_probe_block_reach = 10;

// Writes the two digits of each of the `count` pixels (3 bytes each) from
// `pixels` to `out` in blocks of eight, for as long as at least
// first_probe_block_reach pixels remain and every pixel of a block is found
// at its first probe. Returns the pixels written, a multiple of eight; the
// block it stopped at is written by the caller. Only for processors with
// AVX2 (processor_features in common/processor.hpp).
std::size_t first_probe_blocks(const FirstProbeTable& table, const std::uint8_t* pixels, std::size_t count, char* out);

}  // namespace kromadot
