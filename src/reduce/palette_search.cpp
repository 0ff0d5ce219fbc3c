/*
 * Lays a palette out as integer arrays for the block searches and works out how large a pixel
 * channel may be before their 32-bit sums could overflow. prepare_palette sizes one block of
 * storage, fill_lanes divides it into consecutive arrays and returns pointers into it, and
 * nearest_index hands the result to the loops of the chosen instruction set. match_beyond_plain
 * reads the same arrays one entry at a time.
 */
#include "reduce/palette_search.hpp"

#include <algorithm>
#include <limits>


namespace kromadot {

namespace {

constexpr std::int64_t key_range = (std::int64_t{1} << 31) - 1;       // |key| and |f| stay below this
constexpr std::int64_t largest_fast_channel = 511;                    // 64 * 511 fits 16 bits
constexpr std::int64_t largest_fast_pixel = 32767;                    // pixels go into 16 bits
constexpr std::int64_t largest_beyond_pixel = std::int64_t{1} << 30;  // -limit..limit as 32-bit numbers

// The narrowing to 16 unsigned bits keeps a negative low half from spreading its sign into the
// high one: halves(-64, 0) gives 0x0000FFC0.
std::int32_t halves(std::int64_t low, std::int64_t high) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(low)) |
                                     (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16));
}

// Rounds up to whole chunks: 32 entries stay 32, 33 become 64.
std::size_t padded_entries(std::size_t entries) {
    return (entries + search_chunk - 1) / search_chunk * search_chunk;
}

// Numbers of `storage` that the lanes take.
std::size_t storage_size(std::size_t entries) {
    // Seven arrays of one number per padded entry, then the first chunk's three kinds, eight
    // copies each: 32 entries take 224 + 768 = 992 numbers.
    return 7 * padded_entries(entries) + 3 * search_chunk * side_by_side_pixels;
}

// Lays the palette out in `storage` (storage_size(palette.size()) numbers)
// and returns the lanes that point into it.
PaletteLanes fill_lanes(std::span<const PaletteColor> palette, std::int32_t* storage);

}  // namespace

namespace {

PaletteLanes fill_lanes(std::span<const PaletteColor> palette, std::int32_t* storage) {
    PaletteLanes lanes;
    lanes.padded = padded_entries(palette.size());
    std::int32_t* red_green = storage;
    std::int32_t* blue = storage + lanes.padded;
    std::int32_t* key = storage + 2 * lanes.padded;
    lanes.red_green = red_green;
    lanes.blue = blue;
    lanes.key = key;

    std::int64_t largest = 0;  // E, the largest channel magnitude in the palette
    // Widened before negating, because the smallest int has no positive counterpart in 32 bits.
    auto magnitude = [](std::int32_t v) { return v < 0 ? -std::int64_t{v} : std::int64_t{v}; };
    for (const PaletteColor& e : palette) {
        largest = std::max({largest, magnitude(e.r), magnitude(e.g), magnitude(e.b)});
    }
    // With a larger channel, `fast` stays false and both limits stay 0, so the loop below writes
    // padding values everywhere.
    if (largest <= largest_fast_channel) {
        // |key| <= 32 * 3 E^2 + 31 + 3 * 64 L E must stay below the largest
        // int, which the padding holds.
        const std::int64_t limit =
            largest == 0 ? largest_fast_pixel : (key_range - 1 - 96 * largest * largest - 31) / (192 * largest);
        lanes.fast = limit >= 0;
        // For E = 255 the quotient is 43734, cut to 32767 by the 16-bit pixels; for E = 511 it is
        // 21632, and the key's range decides.
        lanes.fast_limit = static_cast<std::uint32_t>(std::clamp<std::int64_t>(limit, 0, largest_fast_pixel));
        // |f| <= 3 E^2 + 6 L E, likewise.
        const std::int64_t beyond =
            largest == 0 ? largest_beyond_pixel : (key_range - 1 - 3 * largest * largest) / (6 * largest);
        lanes.beyond_limit = static_cast<std::uint32_t>(std::clamp<std::int64_t>(beyond, 0, largest_beyond_pixel));
    }
    std::int32_t* beyond_red = storage + 3 * lanes.padded;
    std::int32_t* beyond_green = storage + 4 * lanes.padded;
    std::int32_t* beyond_blue = storage + 5 * lanes.padded;
    std::int32_t* beyond_norm = storage + 6 * lanes.padded;
    lanes.beyond_red = beyond_red;
    lanes.beyond_green = beyond_green;
    lanes.beyond_blue = beyond_blue;
    lanes.beyond_norm = beyond_norm;

    for (std::size_t i = 0; i < lanes.padded; ++i) {
        if (i < palette.size() && lanes.fast) {
            const PaletteColor e = palette[i];
            // The position restarts in each chunk (entry 33 gets 1) and fits the five low bits
            // that 32 * norm leaves clear.
            const auto j = static_cast<std::int64_t>(i % search_chunk);
            const std::int64_t norm = std::int64_t{e.r} * e.r + std::int64_t{e.g} * e.g + std::int64_t{e.b} * e.b;
            red_green[i] = halves(-64 * std::int64_t{e.r}, -64 * std::int64_t{e.g});
            blue[i] = halves(-64 * std::int64_t{e.b}, 0);
            key[i] = static_cast<std::int32_t>(32 * norm + j);
            beyond_red[i] = -2 * e.r;
            beyond_green[i] = -2 * e.g;
            beyond_blue[i] = -2 * e.b;
            beyond_norm[i] = static_cast<std::int32_t>(norm);
        } else {
            // Padding, or a palette that never takes the block search: keys no entry can beat.
            red_green[i] = blue[i] = 0;
            key[i] = std::numeric_limits<std::int32_t>::max();
            beyond_red[i] = beyond_green[i] = beyond_blue[i] = 0;
            beyond_norm[i] = std::numeric_limits<std::int32_t>::max();
        }
    }
    std::int32_t* repeated = storage + 7 * lanes.padded;
    lanes.first_chunk_repeated = repeated;
    for (std::size_t i = 0; i < search_chunk; ++i) {
        const std::int32_t values[3] = {red_green[i], blue[i], key[i]};
        for (std::size_t v = 0; v < 3; ++v) {
            // Entry 3's blue (i = 3, v = 1) starts at (6 + 2 + 1) * 8 = 72, right after entry 2's
            // at 64. Reading 32 entries here relies on a palette that is not empty, so that at
            // least one chunk exists.
            std::fill_n(repeated + (6 * (i / 2) + 2 * v + i % 2) * side_by_side_pixels, side_by_side_pixels, values[v]);
        }
    }
    return lanes;
}

}  // namespace

PreparedPalette prepare_palette(std::span<const PaletteColor> palette, InstructionSet instruction_set) {
    PreparedPalette prepared;
    prepared.entries = palette;
    prepared.instruction_set = instruction_set;
    // Sized before the lanes are taken, since they point into this vector: resizing it later, or
    // copying the struct, would leave them pointing at the old buffer. `entries` only views the
    // caller's palette, which has to outlive the result.
    prepared.storage.resize(storage_size(palette.size()));
    prepared.lanes = fill_lanes(palette, prepared.storage.data());
    prepared.entry_values.reserve(4 * palette.size());
    for (const PaletteColor& e : palette) prepared.entry_values.insert(prepared.entry_values.end(), {e.r, e.g, e.b, 0});
    return prepared;
}

// Needs lanes with `fast` set. For the entry (10, 0, 0) and the pixel (100000, 0, 0), f is 100 -
// 20 * 100000 = -1999900.
LaneMatch match_beyond_plain(const PaletteLanes& lanes, PaletteColor pixel) {
    // Within beyond_limit no f overflows 32 bits; the padding's is the largest int.
    std::int32_t best = std::numeric_limits<std::int32_t>::max();
    LaneMatch match;
    for (std::size_t i = 0; i < lanes.padded; ++i) {
        const std::int32_t f =
            lanes.beyond_norm[i] + pixel.r * lanes.beyond_red[i] + pixel.g * lanes.beyond_green[i] +
            pixel.b * lanes.beyond_blue[i];
        // Strictly smaller, so the earliest entry keeps an equal f; a new minimum also clears a
        // tie found at a larger f. Padding never gets below `best`, and cannot tie once a real
        // entry has lowered it.
        if (f < best) {
            best = f;
            match = {i, false};
        } else if (f == best) {
            match.tie = true;
        }
    }
    return match;
}

std::size_t nearest_index(const PreparedPalette& palette, PaletteColor pixel) {
    return loops_for(palette.instruction_set).nearest_index(palette, pixel);
}

}  // namespace kromadot
