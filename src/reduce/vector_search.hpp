// The colour search inside the vector loops: which palette entry a pixel
// becomes, with the palette laid out by palette_search.hpp. The rule it keeps:
// every answer is the one nearest_index_exact gives, ties and all. A pixel
// small enough for 16-bit numbers takes the block search over chunks of 32
// entries (search_packed, with the chunk step of `Simd`); a larger one takes
// the 32-bit search up to beyond_limit (search_beyond), and beyond that, or
// for a palette that is not `fast`, the plain integer search. A tie found by
// the vector search is settled by the plain stages 2 and 3 (resolve).
//
// Pixels reach the search as one 128-bit vector: red, green, blue and 0 as
// 32-bit numbers (search_working_value, for error diffusion, whose values can grow
// far beyond a byte), or as 16-bit numbers in the low half (search_bytes,
// for ordered dithering, whose values stay within 0..255).
//
// Part of the vector loops (dither_loops.hpp): internal, and included inside
// each instruction set's target region, after vector_prologue.hpp.
#pragma once

#include "reduce/vector_prologue.hpp"  // first: every header the loops use

namespace kromadot {
namespace {

// The entry that one chunk's two minimums (ChunkMins) name, at `base` in the
// palette, and whether another entry of the chunk shares its key.
[[gnu::always_inline]] inline LaneMatch match_of(ChunkMins m, std::size_t base) {
    // first = j of `low`; last = 31 - (low five bits of `high`); they are the
    // same entry exactly when the two five-bit fields are each other's complement.
    return {base + static_cast<std::size_t>(m.low & 31), ((m.low ^ m.high) & 31) != 31};
}

// The block search over the whole palette, chunk by chunk, keeping the first
// chunk with the smallest f. `packed` holds red, green, blue and 0 as 16-bit
// numbers; they lie within the palette's fast limit.
template <class Simd>
[[gnu::always_inline]] inline LaneMatch search_packed(const PaletteLanes& lanes, __m128i packed) {
    const typename Simd::Pixel pixel = Simd::load(packed);
    const ChunkMins first = Simd::chunk(lanes, 0, pixel);
    LaneMatch match = match_of(first, 0);
    if (lanes.padded == search_chunk) [[likely]] {
        return match;
    }
    std::int32_t best = first.low >> 5;  // f of the best entry so far
    for (std::size_t base = search_chunk; base < lanes.padded; base += search_chunk) {
        const ChunkMins m = Simd::chunk(lanes, base, pixel);
        const std::int32_t f = m.low >> 5;
        if (f < best) {
            best = f;
            match = match_of(m, base);
        } else if (f == best) {
            match.tie = true;
        }
    }
    return match;
}

[[gnu::always_inline]] inline std::size_t resolve(std::span<const PaletteColor> entries, PaletteColor pixel,
                                                  LaneMatch match) {
    if (!match.tie) [[likely]] {
        return match.first;
    }
    return break_tie(entries, pixel, squared_distance(pixel, entries[match.first]), match.first);
}

// A pixel of 32-bit numbers (red, green, blue, 0) as a PaletteColor.
[[gnu::always_inline]] inline PaletteColor color_of(__m128i v) {
    return {_mm_cvtsi128_si32(v), _mm_cvtsi128_si32(_mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 1, 1))),
            _mm_cvtsi128_si32(_mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 2, 2)))};
}

// Bits set where a lane of `v` lies outside -limit..limit: limit + v above
// 2 limit as unsigned numbers, compared as signed ones with the sign bits
// flipped (SSE2 compares signed numbers only). `limit` is at most 2^30.
[[gnu::always_inline]] inline __m128i outside_limit(std::uint32_t limit, __m128i v) {
    const __m128i sign = _mm_set1_epi32(static_cast<std::int32_t>(0x80000000u));
    const auto l = static_cast<std::int32_t>(limit);
    // 2 limit is worked out unsigned: at 2^30 it does not fit a signed lane.
    const auto twice = static_cast<std::int32_t>(2u * limit);
    const __m128i moved = _mm_xor_si128(_mm_add_epi32(v, _mm_set1_epi32(l)), sign);
    return _mm_cmpgt_epi32(moved, _mm_xor_si128(_mm_set1_epi32(twice), sign));
}

[[gnu::always_inline]] inline __m128i outside_fast_limit(const PaletteLanes& lanes, __m128i v) {
    return outside_limit(lanes.fast_limit, v);
}

// The search for a pixel beyond the fast limit: error grown where the
// picture is more saturated than the palette. Kept out of the pixel loops, so
// that it does not crowd their registers.
template <class Simd>
[[gnu::noinline]] std::size_t search_beyond(std::span<const PaletteColor> entries, const PaletteLanes& lanes,
                                            __m128i v) {
    if (_mm_movemask_epi8(outside_limit(lanes.beyond_limit, v)) != 0) [[unlikely]] {
        return nearest_index_exact(entries, color_of(v));
    }
    return resolve(entries, color_of(v), Simd::match_beyond(lanes, v));
}

// The search for a pixel of 32-bit numbers (red, green, blue, 0) of any size.
template <class Simd>
[[gnu::always_inline]] inline std::size_t search_working_value(std::span<const PaletteColor> entries,
                                                               const PaletteLanes& lanes, __m128i v) {
    if (!lanes.fast) [[unlikely]] {
        return nearest_index_exact(entries, color_of(v));
    }
    if (_mm_movemask_epi8(outside_fast_limit(lanes, v)) != 0) [[unlikely]] {
        return search_beyond<Simd>(entries, lanes, v);
    }
    // Within the limit every value fits 16 bits, so packing does not saturate.
    const LaneMatch match = search_packed<Simd>(lanes, _mm_packs_epi32(v, v));
    if (!match.tie) [[likely]] {
        return match.first;
    }
    return resolve(entries, color_of(v), match);
}

// A pixel of 16-bit numbers as a PaletteColor.
[[gnu::always_inline]] inline PaletteColor color_of_packed(__m128i packed) {
    return color_of(_mm_unpacklo_epi16(packed, _mm_srai_epi16(packed, 15)));
}

// The search for a pixel of 16-bit numbers in 0..255, which lie within every
// fast limit (it is at least 21632): `fast` is the palette's own flag.
template <class Simd>
[[gnu::always_inline]] inline std::size_t search_bytes(const PreparedPalette& palette, bool fast, __m128i packed) {
    if (!fast) [[unlikely]] {
        return nearest_index_exact(palette.entries, color_of_packed(packed));
    }
    const LaneMatch match = search_packed<Simd>(palette.lanes, packed);
    if (!match.tie) [[likely]] {
        return match.first;
    }
    return resolve(palette.entries, color_of_packed(packed), match);
}

}  // namespace
}  // namespace kromadot
