// The colour search in the form the pixel loops use. The palette is laid out
// once, as structure-of-arrays integers, so that blocks of entries are
// searched with a few vector instructions; every result equals the plain
// integer search in color_search.hpp.
//
// Why this is exact: the squared distance is d(e) = |p|^2 - 2 p.e + |e|^2, and
// |p|^2 is the same for every entry, so the entry with the smallest
// f(e) = |e|^2 - 2 p.e has the smallest d, and entries tie on f exactly when
// they tie on d. Each entry's key is 32 f(e) + j, where j is its position
// within its chunk of 32 entries: the smallest key then names the smallest f
// and the first entry that has it. The key with its low five bits flipped,
// 32 f(e) + 31 - j, names the last one; when first and last differ there is
// a tie, which the plain stages 2 and 3 settle. -2 p.e is formed with 16-bit
// multiplies that add pairs into 32 bits (pmaddwd), so pixels and entries
// must be small enough for 16 bits and the keys for 32: `fast_limit` is the
// largest pixel magnitude for which that holds with this palette.
//
// Pixels beyond it are common: where a picture is more saturated than any
// mix of the palette's colours, error diffusion can never pay the error back
// and it grows along the rows, to tens of thousands in a smooth picture. For
// them f(e) itself is formed with 32-bit multiplies, exact while
// 3 |e|^2 + 6 |p| |e| stays below 2^31: up to `beyond_limit`, 1403456 for
// channels up to 255. The smallest f, its first entry and whether another
// entry has it come from comparing every f with the smallest. Pixels beyond
// that and palettes with channels beyond +-511 take the plain integer search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/types.hpp"
#include "reduce/color_search.hpp"
#include "reduce/instruction_sets.hpp"

namespace kromadot {

inline constexpr std::size_t search_chunk = 32;
inline constexpr std::size_t side_by_side_pixels = 8;  // see PaletteLanes::first_chunk_repeated

struct PaletteLanes {
    const std::int32_t* red_green = nullptr;  // -64 r and -64 g, two 16-bit halves
    const std::int32_t* blue = nullptr;       // -64 b in the low half, 0 in the high half
    const std::int32_t* key = nullptr;        // 32 |e|^2 + j; the padding holds the largest int
    std::size_t padded = 0;                   // a multiple of search_chunk
    bool fast = false;                        // false: every pixel takes the plain search
    std::uint32_t fast_limit = 0;             // the block search is exact for |channel| <= this
    // The search beyond fast_limit, used only when `fast`: -2 r, -2 g, -2 b
    // and |e|^2 (the padding: 0 and the largest int).
    const std::int32_t* beyond_red = nullptr;
    const std::int32_t* beyond_green = nullptr;
    const std::int32_t* beyond_blue = nullptr;
    const std::int32_t* beyond_norm = nullptr;
    std::uint32_t beyond_limit = 0;  // the search beyond is exact for |channel| <= this
    // The first chunk entry by entry, for searching several pixels at once
    // (one in each lane): per pair of entries (0 and 1, 2 and 3, ...) their
    // red_green, blue and key, each number repeated over `side_by_side_pixels`
    // numbers: the first entry's red_green, the second's, the first's blue,
    // and so on, so that a pair's numbers of each kind lie side by side.
    const std::int32_t* first_chunk_repeated = nullptr;
};

// The first entry with the smallest distance, and whether another has it too.
struct LaneMatch {
    std::size_t first = 0;
    bool tie = false;
};

// What one chunk of the block search yields: the smallest key and the
// smallest key with its low five bits flipped.
struct ChunkMins {
    std::int32_t low = 0;
    std::int32_t high = 0;
};

// What the first chunk's search for several pixels side by side yields: per
// pixel the position of the first entry with the smallest key, and a bit
// for each pixel whose smallest key another entry shares (a tie).
struct SideBySideMatches {
    alignas(32) std::int32_t first[side_by_side_pixels];
    unsigned ties = 0;
};

// The search beyond the fast limit in plain C++, for the instruction sets
// without 32-bit vector multiplies; `pixel` lies within beyond_limit.
[[nodiscard]] LaneMatch match_beyond_plain(const PaletteLanes& lanes, PaletteColor pixel);

// The palette prepared for one dithering run: built once per call of a
// dithering method, it holds nothing about pixels.
struct PreparedPalette {
    std::span<const PaletteColor> entries;
    std::vector<std::int32_t> storage;
    PaletteLanes lanes;
    std::vector<std::int32_t> entry_values;  // each entry as red, green, blue, 0
    InstructionSet instruction_set = InstructionSet::sse2;
};

// The palette must not be empty.
[[nodiscard]] PreparedPalette prepare_palette(std::span<const PaletteColor> palette, InstructionSet instruction_set);

// One pixel's search with the prepared palette's instruction set.
[[nodiscard]] std::size_t nearest_index(const PreparedPalette& palette, PaletteColor pixel);

}  // namespace kromadot
