// The vector pixel loops, written once as templates over `Simd`: a struct of
// static functions holding the block search over one chunk of the palette
// and the few vector steps that differ between instruction sets (Sse2 in
// dither_sse2.cpp shows what each must do). dither_sse2.cpp defines its
// struct, dither_avx2.cpp and dither_avx512.cpp take theirs from
// avx_lanes.hpp, and each instantiates the loops with it.
//
// Everything here has internal linkage (an unnamed namespace), so the
// compilations for different instruction sets never mix: the AVX2 and
// AVX-512 files include this header inside their target regions, and the
// linker must not pick their copy of a helper for the other files. For the
// same reason every header this one includes must already have been
// included before that region begins (see dither_avx2.cpp).
//
// What `Simd` provides (all static):
//   Pixel, load(packed)         a pixel of 16-bit red, green, blue, 0 made
//                               ready for chunk();
//   chunk(lanes, base, pixel)   the ChunkMins of the 32 entries from `base`;
//   band_chunk, and if true     whether the first chunk is searched for all
//     band_matches(lanes, old,  the pixels of a band step (32-bit numbers in
//       found) and              `old`) at once, side by side, and whether
//     band_within(limit, old)   they all lie within -limit..limit;
//   far(lanes, v)               the LaneMatch of a pixel of 32-bit numbers
//                               beyond the fast limit but within the far one;
//   Error, to_doubles(error)    a pixel's error as doubles, and
//   Weight, weight(w),          one tap's share of it, truncated to 32 bits;
//     share(error, weight)
//   FloatError, to_floats,      the same in single precision, two taps at a
//     FloatPair, float_pair,    time, for short weights and small errors;
//     float_shares
//   widen_row, narrow_row       a row of source bytes to working values
//                               (red, green, blue, 0 each) and back.
//
// The loops need x86-64: SSE2 is the floor under every instruction set here.
// A pixel travels through the loops as one 128-bit vector: red, green, blue
// and a 0 as 32-bit numbers while error is added to it, and the same four as
// 16-bit numbers (in the low half) when it is searched.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/fatal.hpp"
#include "common/types.hpp"
#include "reduce/band_pace.hpp"
#include "reduce/bayer_matrix.hpp"
#include "reduce/color_search.hpp"
#include "reduce/dithering.hpp"
#include "reduce/palette_search.hpp"
#include "reduce/pixel_math.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {
namespace {

// ---- The search ------------------------------------------------------------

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
    if (_mm_movemask_epi8(outside_limit(lanes.far_limit, v)) != 0) [[unlikely]] {
        return nearest_index_exact(entries, color_of(v));
    }
    return resolve(entries, color_of(v), Simd::far(lanes, v));
}

// The search for a pixel of 32-bit numbers (red, green, blue, 0) of any size.
template <class Simd>
[[gnu::always_inline]] inline std::size_t search_wide(std::span<const PaletteColor> entries, const PaletteLanes& lanes,
                                                      __m128i v) {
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

// ---- Pixels in and out -----------------------------------------------------

// Three source bytes as 16-bit red, green, blue, 0 (in the low half).
[[gnu::always_inline]] inline __m128i packed_from_bytes(const std::uint8_t* rgb) {
    const std::uint32_t bits = std::uint32_t{rgb[0]} | (std::uint32_t{rgb[1]} << 8) | (std::uint32_t{rgb[2]} << 16);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<std::int32_t>(bits)), _mm_setzero_si128());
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

// The low 8 bits of each channel of every palette entry, as the result
// raster keeps them, ready to be copied.
struct ResultBytes {
    std::vector<std::uint8_t> bytes;  // 4 per entry, the fourth unused

    explicit ResultBytes(std::span<const PaletteColor> entries) {
        bytes.reserve(4 * entries.size());
        for (const PaletteColor& e : entries) {
            bytes.insert(bytes.end(), {static_cast<std::uint8_t>(e.r), static_cast<std::uint8_t>(e.g),
                                       static_cast<std::uint8_t>(e.b), 0});
        }
    }

    void write(std::uint8_t* out, std::size_t index) const { std::memcpy(out, bytes.data() + 4 * index, 3); }
};

// ---- Ordered dithering -----------------------------------------------------

// Ordered dithering: no pixel affects another, so each is read from the
// source and written to the result directly. Shifted source bytes lie in
// -32..286, so the offset and the clamp work on 16-bit numbers.
template <class Simd>
void bayer_rows(const RgbRaster& source, const ConversionJob& job, const PreparedPalette& palette, RgbRaster& result,
                const RowFlow& flow) {
    const std::uint32_t width = job.width;
    const ResultBytes out_bytes(palette.entries);
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi16(255);
    // 0..255 lies within every fast limit, so only the palette decides.
    const bool fast = palette.lanes.fast;
    for (std::uint32_t y = 0; y < job.height; ++y) {
        if (flow.source_ready && !flow.source_ready(y + 1)) return;
        const std::uint8_t* in = source.bytes.data() + std::size_t{y} * source.width * 3;
        std::uint8_t* out = result.bytes.data() + std::size_t{y} * width * 3;
        __m128i offsets[8];  // matrix value - 32 for red, green and blue; 0 in the fourth lane
        for (std::uint32_t x = 0; x < 8; ++x) {
            const auto o = static_cast<std::int16_t>(bayer_matrix[(y % 8) * 8 + x] - 32);
            offsets[x] = _mm_set_epi16(0, 0, 0, 0, 0, o, o, o);
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            // Below 0 becomes 0, 255 or more becomes 255.
            const __m128i shifted = _mm_min_epi16(
                _mm_max_epi16(_mm_add_epi16(packed_from_bytes(in + 3 * std::size_t{x}), offsets[x % 8]), zero), top);
            const std::size_t index = search_bytes<Simd>(palette, fast, shifted);
            out_bytes.write(out + 3 * std::size_t{x}, index);
        }
        if (flow.result_ready) flow.result_ready(y + 1);
    }
}

// ---- Error diffusion through working rows ----------------------------------

// The working values of the rows that can still change: a ring of `slots`
// rows, row y in slot y mod slots. A pixel takes four 32-bit numbers, red,
// green, blue and a 0, so that one vector adds a tap's three shares.
struct WorkRows {
    std::unique_ptr<std::int32_t[]> values;
    std::uint32_t width = 0;
    std::uint32_t slots = 0;

    [[nodiscard]] std::int32_t* row(std::uint32_t y) const {
        return values.get() + std::size_t{y % slots} * 4 * width;
    }
};

[[gnu::always_inline]] inline __m128i load_pixel(const std::int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

[[gnu::always_inline]] inline void store_pixel(std::int32_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Where the taps of one band row lead.
struct RowTaps {
    std::int32_t* row = nullptr;              // the row's working values
    std::int32_t* const* targets = nullptr;   // per tap, the row it reaches, or null
    const std::ptrdiff_t* offsets = nullptr;  // per tap, its target's distance from the pixel
    // In columns inside_first .. inside_first + inside_count - 1 every tap
    // lands inside the picture, and `offsets` holds.
    std::uint32_t inside_first = 0;
    std::uint32_t inside_count = 0;
};

// The weights of the taps, spread over vector lanes once for the whole
// picture when their number is fixed, else taken from the plan each time;
// and, for short weights, as single-precision lanes two taps at a time.
template <class Simd, std::size_t Taps>
struct TapWeights {
    typename Simd::Weight lanes[Taps];
    typename Simd::FloatPair pairs[(Taps + 1) / 2];

    explicit TapWeights(const DiffusionPlan& plan) {
        for (std::size_t t = 0; t < Taps; ++t) lanes[t] = Simd::weight(plan.taps[t].weight);
        for (std::size_t t = 0; t < Taps; t += 2) {
            pairs[t / 2] = Simd::float_pair(plan.taps[t].weight, t + 1 < Taps ? plan.taps[t + 1].weight : 0.0);
        }
    }
    [[gnu::always_inline]] typename Simd::Weight of(const DiffusionPlan&, std::size_t t) const { return lanes[t]; }
};

template <class Simd>
struct TapWeights<Simd, 0> {
    explicit TapWeights(const DiffusionPlan&) {}
    [[gnu::always_inline]] static typename Simd::Weight of(const DiffusionPlan& plan, std::size_t t) {
        return Simd::weight(plan.taps[t].weight);
    }
};

[[gnu::always_inline]] inline void add_to_pixel(std::int32_t* p, __m128i share) {
    store_pixel(p, _mm_add_epi32(load_pixel(p), share));
}

// The second half of a pixel's visit: write the chosen colour over its value
// `old`, at `here` in its row, and hand the error on. `Taps` is the number of
// taps when it is known while compiling (4, the built-in count), 0 otherwise.
// `Searched` says that the pixel was within the palette's fast limit;
// `Inside`, that every tap lands inside the picture; `Usual`, that the plan
// has short weights (and the palette is fast and a single chunk).
template <class Simd, std::size_t Taps, bool Searched, bool Inside, bool Usual>
[[gnu::always_inline]] inline void spread_error(const RowTaps& taps, std::int32_t* here, std::uint32_t width,
                                                __m128i old, std::size_t chosen_index, const PreparedPalette& palette,
                                                const DiffusionPlan& plan, const TapWeights<Simd, Taps>& weights) {
    const std::size_t tap_count = Taps != 0 ? Taps : plan.taps.size();
    const auto x = static_cast<std::uint32_t>((here - taps.row) / 4);  // its column
    const __m128i chosen = load_pixel(palette.wide.data() + 4 * chosen_index);
    const __m128i error = _mm_sub_epi32(old, chosen);  // wraps like the scalar difference
    store_pixel(here, chosen);
    // Shares need no saturation when every |error| <= 2^20 and every weight
    // is tame: |weight * error| <= 2^30. A pixel within the fast limit
    // (at most 32767) and an entry of the fast palette (at most 511) are
    // that close. Otherwise: error + 2^20 <= 2^21 as unsigned numbers
    // (compared as signed ones with the sign bits flipped).
    bool small = Searched;
    if (!Searched) {
        const __m128i sign = _mm_set1_epi32(static_cast<std::int32_t>(0x80000000u));
        const __m128i moved = _mm_xor_si128(_mm_add_epi32(error, _mm_set1_epi32(1 << 20)), sign);
        small = _mm_movemask_epi8(_mm_cmpgt_epi32(moved, _mm_xor_si128(_mm_set1_epi32(2 << 20), sign))) == 0;
    }
    if constexpr (Searched && Inside && Taps != 0) {
        if (Usual || plan.short_weights) [[likely]] {
            // |error| < 32767 + 512 < 2^16 here, so single precision is exact.
            const typename Simd::FloatError short_error = Simd::to_floats(error);
#pragma GCC unroll 4
            for (std::size_t t = 0; t < Taps; t += 2) {
                __m128i first;
                __m128i second;
                Simd::float_shares(short_error, weights.pairs[t / 2], first, second);
                add_to_pixel(here + taps.offsets[t], first);
                if (t + 1 < Taps) add_to_pixel(here + taps.offsets[t + 1], second);
            }
            return;
        }
    }
    if (plan.tame && small) [[likely]] {
        // The conversions truncate and cannot saturate, and the fourth lane
        // stays 0 (a finite weight times 0).
        const typename Simd::Error wide_error = Simd::to_doubles(error);
        if (Inside || x - taps.inside_first < taps.inside_count) [[likely]] {
#pragma GCC unroll 4
            for (std::size_t t = 0; t < tap_count; ++t) {
                std::int32_t* p = here + taps.offsets[t];
                store_pixel(p, _mm_add_epi32(load_pixel(p), Simd::share(wide_error, weights.of(plan, t))));
            }
            return;
        }
        for (std::size_t t = 0; t < tap_count; ++t) {
            std::int32_t* target = taps.targets[t];
            if (target == nullptr) continue;
            // 32-bit wrap, then unsigned: a negative column becomes huge, and
            // nx - 1 < width - 2 means 1 <= nx <= width - 2.
            const std::uint32_t nx = x + static_cast<std::uint32_t>(plan.taps[t].dx);
            if (nx - 1 >= width - 2) continue;
            std::int32_t* p = target + 4 * std::size_t{nx};
            store_pixel(p, _mm_add_epi32(load_pixel(p), Simd::share(wide_error, weights.of(plan, t))));
        }
        return;
    }
    const PaletteColor e = color_of(error);
    const double er = e.r;
    const double eg = e.g;
    const double eb = e.b;
    for (std::size_t t = 0; t < tap_count; ++t) {
        std::int32_t* target = taps.targets[t];
        if (target == nullptr) continue;
        const DiffusionTap& tap = plan.taps[t];
        const std::uint32_t nx = x + static_cast<std::uint32_t>(tap.dx);
        if (nx - 1 >= width - 2) continue;
        std::int32_t* p = target + 4 * std::size_t{nx};
        p[0] = wrapping_add(p[0], truncate_to_int32(tap.weight * er));
        p[1] = wrapping_add(p[1], truncate_to_int32(tap.weight * eg));
        p[2] = wrapping_add(p[2], truncate_to_int32(tap.weight * eb));
    }
}

// One pixel's whole visit.
template <class Simd, std::size_t Taps>
[[gnu::always_inline]] inline void diffuse_pixel(const RowTaps& taps, std::uint32_t x, std::uint32_t width,
                                                 const PreparedPalette& palette, const DiffusionPlan& plan,
                                                 const TapWeights<Simd, Taps>& weights) {
    const __m128i old = load_pixel(taps.row + 4 * std::size_t{x});
    const std::size_t chosen = search_wide<Simd>(palette.entries, palette.lanes, old);
    spread_error<Simd, Taps, false, false, false>(taps, taps.row + 4 * std::size_t{x}, width, old, chosen, palette,
                                                  plan, weights);
}

// One step of a full band: the pixels of all its rows (`at`, one in each),
// which never reach one another within a step (plan_diffusion), searched side
// by side so that the processor works on all of them at once, then their
// errors handed on.
// `Inside`: every tap of every pixel lands inside the picture; `Usual`: the
// palette is fast and a single chunk, and the plan has short weights.
template <class Simd, std::size_t Taps, bool Inside, bool Usual>
[[gnu::always_inline]] inline void diffuse_band_step(const std::array<RowTaps, diffusion_band>& rows,
                                                     const std::array<std::int32_t*, diffusion_band>& at,
                                                     std::uint32_t width, const PreparedPalette& palette,
                                                     const DiffusionPlan& plan, const TapWeights<Simd, Taps>& weights) {
    __m128i old[diffusion_band];
#pragma GCC unroll 8
    for (std::uint32_t r = 0; r < diffusion_band; ++r) old[r] = load_pixel(at[r]);
    bool within = false;  // every pixel within the fast limit
    if constexpr (Simd::band_chunk) {
        within = Simd::band_within(palette.lanes.fast_limit, old);
    } else {
        __m128i outside = _mm_setzero_si128();
#pragma GCC unroll 8
        for (std::uint32_t r = 0; r < diffusion_band; ++r) {
            outside = _mm_or_si128(outside, outside_fast_limit(palette.lanes, old[r]));
        }
        within = _mm_movemask_epi8(outside) == 0;
    }
    const bool single_fast_chunk = Usual || (palette.lanes.fast && palette.lanes.padded == search_chunk);
    if (single_fast_chunk && within) [[likely]] {
        static_assert(diffusion_band == splat_lanes, "one pixel of a band step to each lane");
        SideBySideMatches found;
        if constexpr (Simd::band_chunk) {
            Simd::band_matches(palette.lanes, old, found);
        } else {
#pragma GCC unroll 8
            for (std::uint32_t r = 0; r < diffusion_band; ++r) {
                // Within the limit every value fits 16 bits, so packing does not saturate.
                const LaneMatch match =
                    match_of(Simd::chunk(palette.lanes, 0, Simd::load(_mm_packs_epi32(old[r], old[r]))), 0);
                found.first[r] = static_cast<std::int32_t>(match.first);
                found.ties |= static_cast<unsigned>(match.tie) << r;
            }
        }
#pragma GCC unroll 8
        for (std::uint32_t r = 0; r < diffusion_band; ++r) {
            const auto first = static_cast<std::size_t>(found.first[r]);
            const std::size_t chosen =
                (found.ties >> r & 1u) != 0 ? resolve(palette.entries, color_of(old[r]), {first, true}) : first;
            spread_error<Simd, Taps, true, Inside, Usual>(rows[r], at[r], width, old[r], chosen, palette, plan,
                                                          weights);
        }
        return;
    }
    for (std::uint32_t r = 0; r < diffusion_band; ++r) {
        const std::size_t chosen = search_wide<Simd>(palette.entries, palette.lanes, old[r]);
        spread_error<Simd, Taps, false, Inside, false>(rows[r], at[r], width, old[r], chosen, palette, plan,
                                                       weights);
    }
}

// Error diffusion through a few working rows. Within a row each pixel waits
// for the one before it (the error it hands to the right), so a row alone runs
// at the speed of one search after another. Several rows are therefore
// visited together as a wavefront: in a band of diffusion_band rows, row r
// works on column s - r * lag at step s. The result is the same as row by row:
// a pixel's value when it is visited is its source value plus every share it
// has received by then, and shares are added with wrap-around, so their order
// does not matter; what matters is which sources are visited before it, and
// the lag keeps that as in row-by-row order for every tap (plan_diffusion).
// Rows are read from the source when first needed and written to the result
// once nothing can change them any more.
//
// Bands follow each other in order on one thread, or, for taps that reach
// no row above and at most the next one below, on two threads taking bands
// in turn (diffuse_two_threads).

// One band laid out: its rows' taps and the steps of its wavefront.
struct BandLayout {
    std::array<RowTaps, diffusion_band> rows{};
    std::uint32_t band = 0;  // rows in it
    std::int64_t steps = 0;
    // Steps at which every row of a full band is inside the picture, and
    // those at which, besides, every tap of every pixel lands inside.
    std::int64_t full_first = 0;
    std::int64_t full_last = -1;
    std::int64_t inside_first = 0;
    std::int64_t inside_last = -1;
};

// Where the taps of a band's rows lead: room for each thread's own.
struct TapTargets {
    std::vector<std::int32_t*> targets;
    std::vector<std::ptrdiff_t> offsets;

    explicit TapTargets(std::size_t tap_count)
        : targets(std::size_t{diffusion_band} * tap_count), offsets(std::size_t{diffusion_band} * tap_count) {}
};

inline BandLayout lay_out_band(const WorkRows& rows, const DiffusionPlan& plan, std::uint32_t top,
                               std::uint32_t height, TapTargets& where) {
    const std::uint32_t width = rows.width;
    const std::size_t tap_count = plan.taps.size();
    const std::int64_t lag = plan.lag;
    BandLayout layout;
    layout.band = height - top < diffusion_band ? height - top : diffusion_band;
    for (std::uint32_t r = 0; r < layout.band; ++r) {
        RowTaps& row = layout.rows[r];
        row.row = rows.row(top + r);
        row.targets = where.targets.data() + r * tap_count;
        row.offsets = where.offsets.data() + r * tap_count;
        // Columns where every tap lands inside: 1 <= x + dx <= width - 2 for all.
        std::int64_t first = 0;
        std::int64_t last = std::int64_t{width} - 1;
        for (std::size_t t = 0; t < tap_count; ++t) {
            const DiffusionTap& tap = plan.taps[t];
            // 32-bit wrap, then unsigned, as for columns: 1 <= ny <= height - 2.
            const std::uint32_t ny = top + r + static_cast<std::uint32_t>(tap.dy);
            std::int32_t* target = ny - 1 < height - 2 ? rows.row(ny) : nullptr;
            where.targets[r * tap_count + t] = target;
            if (target == nullptr) {
                last = -1;
                continue;
            }
            where.offsets[r * tap_count + t] = (target - row.row) + 4 * std::ptrdiff_t{tap.dx};
            first = std::max(first, 1 - std::int64_t{tap.dx});
            last = std::min(last, std::int64_t{width} - 2 - tap.dx);
        }
        if (first <= last) {
            row.inside_first = static_cast<std::uint32_t>(first);
            row.inside_count = static_cast<std::uint32_t>(last - first + 1);
        }
    }
    layout.steps = std::int64_t{width} + (layout.band - 1) * lag;
    layout.full_first = (diffusion_band - 1) * lag;
    layout.full_last = std::int64_t{width} - 1;
    layout.inside_first = layout.full_first;
    layout.inside_last = layout.full_last;
    for (std::uint32_t r = 0; r < layout.band; ++r) {
        layout.inside_first = std::max(layout.inside_first, layout.rows[r].inside_first + r * lag);
        layout.inside_last = std::min(layout.inside_last, std::int64_t{layout.rows[r].inside_first} +
                                                              layout.rows[r].inside_count - 1 + r * lag);
    }
    return layout;
}

// A band on its own: nothing to wait for.
struct NoPace {
    static constexpr std::int64_t until = std::numeric_limits<std::int64_t>::max();
    static bool reach(std::int64_t) { return true; }
};

// The steps of one band. Before step s, once s reaches `pace.until`,
// `pace.reach(s)` publishes the progress, waits where the band must, and
// moves `until` on; false stops the band where it is. The steps up to
// `until` run in a loop of their own with no call in it, so that the
// palette's lanes and the weights stay in registers there (a call would
// take every vector register with it).
template <class Simd, std::size_t Taps, bool Usual, class Pace>
bool visit_band(const BandLayout& layout, std::uint32_t width, const PreparedPalette& palette,
                const DiffusionPlan& plan, const TapWeights<Simd, Taps>& weights, Pace& pace) {
    const std::int64_t lag = plan.lag;
    for (std::int64_t s = 0; s < layout.steps;) {
        if (!pace.reach(s)) [[unlikely]] {
            return false;
        }
        const std::int64_t end = std::min(layout.steps, pace.until);
        for (; s < end; ++s) {
            if (layout.band == diffusion_band && s >= layout.full_first && s <= layout.full_last) {
                // Each row's pixel of this step: row r's column is s - r lag.
                std::array<std::int32_t*, diffusion_band> at;
#pragma GCC unroll 8
                for (std::uint32_t r = 0; r < diffusion_band; ++r) at[r] = layout.rows[r].row + 4 * (s - r * lag);
                if (s >= layout.inside_first && s <= layout.inside_last) [[likely]] {
                    // The steps up to `end` where every tap lands inside, each
                    // a column further on every row.
                    const std::int64_t last = std::min(end - 1, layout.inside_last);
                    for (;; ++s) {
                        diffuse_band_step<Simd, Taps, true, Usual>(layout.rows, at, width, palette, plan, weights);
                        if (s == last) break;
#pragma GCC unroll 8
                        for (std::uint32_t r = 0; r < diffusion_band; ++r) at[r] += 4;
                    }
                } else {
                    diffuse_band_step<Simd, Taps, false, Usual>(layout.rows, at, width, palette, plan, weights);
                }
                continue;
            }
            for (std::uint32_t r = 0; r < layout.band; ++r) {
                const std::int64_t x = s - r * lag;
                if (x < 0 || x >= width) continue;
                diffuse_pixel<Simd, Taps>(layout.rows[r], static_cast<std::uint32_t>(x), width, palette, plan, weights);
            }
        }
    }
    return true;
}

// What both ways of visiting the bands share.
template <class Simd>
struct DiffusionRows {
    const RgbRaster& source;
    RgbRaster& result;
    const DiffusionPlan& plan;
    WorkRows rows;
    std::uint32_t height = 0;

    DiffusionRows(const RgbRaster& source_, RgbRaster& result_, const DiffusionPlan& plan_, std::uint32_t width,
                  std::uint32_t height_, std::uint32_t slots)
        : source(source_), result(result_), plan(plan_), height(height_) {
        rows.width = width;
        rows.slots = slots;
        try {
            rows.values = std::make_unique_for_overwrite<std::int32_t[]>(std::size_t{slots} * 4 * width);
        } catch (const std::bad_alloc&) {
            fatal("out of memory");
        }
    }

    void read_rows(std::uint32_t from, std::uint32_t to) const {
        for (std::uint32_t y = from; y < to; ++y) {
            Simd::widen_row(source.bytes.data() + std::size_t{y} * source.width * 3, rows.row(y), rows.width);
        }
    }
    void write_rows(std::uint32_t from, std::uint32_t to) const {
        for (std::uint32_t y = from; y < to; ++y) {
            Simd::narrow_row(rows.row(y), result.bytes.data() + std::size_t{y} * rows.width * 3, rows.width);
        }
    }
};

// Bands one after the other, with rows reaching `above` rows up and `below`
// rows down; the ring has room for a band and those.
template <class Simd, std::size_t Taps, bool Usual>
void diffuse_one_thread(DiffusionRows<Simd>& work, const PreparedPalette& palette, const RowFlow& flow) {
    const DiffusionPlan& plan = work.plan;
    const std::uint32_t width = work.rows.width;
    const std::uint32_t height = work.height;
    const std::int64_t above = plan.lowest_dy < 0 ? -std::int64_t{plan.lowest_dy} : 0;
    const std::int64_t below = plan.highest_dy > 0 ? plan.highest_dy : 0;
    std::uint32_t next_read = 0;   // the first row not yet taken from the source
    std::uint32_t next_write = 0;  // the first row not yet written to the result
    const TapWeights<Simd, Taps> weights(plan);
    TapTargets where(plan.taps.size());
    NoPace alone;
    for (std::uint32_t top = 0; top < height; top += diffusion_band) {
        // Rows above top - above are final: no source from here on reaches them.
        if (std::int64_t{next_write} < std::int64_t{top} - above) {
            const auto final_rows = static_cast<std::uint32_t>(std::int64_t{top} - above);
            work.write_rows(next_write, final_rows);
            next_write = final_rows;
            if (flow.result_ready) flow.result_ready(next_write);
        }
        const std::uint32_t band = height - top < diffusion_band ? height - top : diffusion_band;
        const std::int64_t last_needed = std::int64_t{top} + band - 1 + below;
        const auto wanted = static_cast<std::uint32_t>(std::min<std::int64_t>(last_needed + 1, height));
        if (flow.source_ready && next_read < wanted && !flow.source_ready(wanted)) return;
        work.read_rows(next_read, std::max(next_read, wanted));
        next_read = std::max(next_read, wanted);
        visit_band<Simd, Taps, Usual>(lay_out_band(work.rows, plan, top, height, where), width, palette, plan,
                                      weights, alone);
    }
    work.write_rows(next_write, height);
    if (flow.result_ready) flow.result_ready(height);
}

// Two threads, one taking the even bands and one the odd ones. Band b + 1
// follows band b: its first row receives error from b's last one, and it
// works on step s only once b has done every step that hands error to a
// pixel that step reads or adds to. With taps only to the same row and the
// next one, that is every pixel of b's last row up to a few columns past s;
// that row runs 7 lag columns behind its band's step (`ahead` counts both).
// The order of the shares any pixel receives is as on one thread, so the
// result is the same.
//
// Each band reads its own rows from the source, except its first, which the
// band before reads (its taps reach it), and writes its own rows to the
// result when it is done; the thread of the even bands, the one that called,
// makes every call to `flow`, one band pair at a time. The ring has room for
// two bands and the row below them: a band's rows take the places of the
// rows of the band two before it, which its own thread has written already.
//
// A thread's mark is base(band) + the steps done in the band, and
// base(band) + stride - 1 once the band's rows are written; a mark of 0, the
// one before any, is below every band's base.
template <class Simd, std::size_t Taps, bool Usual>
struct BandPair {
    DiffusionRows<Simd>& work;
    const PreparedPalette& palette;
    const RowFlow& flow;
    BandPace pace;
    std::uint64_t stride = 0;
    std::int64_t ahead = 0;  // steps the band before must have done beyond a step
    // Once a band has had to wait, it waits until the band before is this
    // many steps further (see Follow::reach).
    std::int64_t slack = 0;
    std::int64_t full_steps = 0;  // the steps of a full band
    std::uint32_t bands = 0;

    [[nodiscard]] std::uint64_t base(std::uint32_t index) const { return (std::uint64_t{index} + 1) * stride; }

    // A band's rows to read from the source: its own and the row below,
    // except its first (the band before read it) and any row past the end.
    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> rows_to_read(std::uint32_t index) const {
        const std::uint32_t below = work.plan.highest_dy > 0 ? 1 : 0;
        const std::uint32_t top = index * diffusion_band;
        const std::uint32_t from = index == 0 ? 0 : top + below;
        const auto to = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{top} + diffusion_band + below, work.height));
        return {from, to};
    }

    // Publishing and waiting while a band is visited.
    struct Follow {
        BandPair* pair = nullptr;
        int side = 0;
        std::uint64_t own_base = 0;     // this band's mark at step 0
        std::uint64_t leader_base = 0;  // the band before's, when there is one
        std::int64_t leader_steps = 0;
        bool has_leader = false;
        std::int64_t until = 0;

        // How many steps of this band the band before's mark `m` lets go.
        [[nodiscard]] std::int64_t allowed_by(std::uint64_t m) const {
            if (!has_leader) return std::numeric_limits<std::int64_t>::max();
            const std::int64_t done = static_cast<std::int64_t>(m) - static_cast<std::int64_t>(leader_base);
            if (done >= leader_steps) return std::numeric_limits<std::int64_t>::max();
            return done - pair->ahead;
        }

        bool reach(std::int64_t s) {
            // Published every so many steps: often enough that the band
            // behind is not held up, seldom enough to cost nothing.
            constexpr std::int64_t publish_every = 64;
            publish_mark(pair->pace, side, own_base + static_cast<std::uint64_t>(s));
            std::int64_t allowed = 0;
            if (has_leader) {
                std::uint64_t m = pair->pace.marks[1 - side].load(std::memory_order_acquire);
                if (m == band_pace_stop) return false;
                allowed = allowed_by(m);
                if (allowed <= s) {
                    const std::int64_t wanted = std::min(leader_steps, s + pair->ahead + pair->slack);
                    m = wait_for_mark(pair->pace, 1 - side, leader_base + static_cast<std::uint64_t>(wanted));
                    if (m == band_pace_stop) return false;
                    allowed = allowed_by(m);
                }
            } else {
                allowed = std::numeric_limits<std::int64_t>::max();
            }
            until = std::min(s + publish_every, allowed);
            return true;
        }
    };

    // Band `index` on thread `side`: its steps, then its rows to the result.
    // False when it was stopped.
    bool visit(std::uint32_t index, int side, const TapWeights<Simd, Taps>& weights, TapTargets& where) {
        const BandLayout layout = lay_out_band(work.rows, work.plan, index * diffusion_band, work.height, where);
        Follow follow;
        follow.pair = this;
        follow.side = side;
        follow.own_base = base(index);
        if (index > 0) {
            follow.has_leader = true;
            follow.leader_base = base(index - 1);
            follow.leader_steps = full_steps;
        }
        if (!visit_band<Simd, Taps, Usual>(layout, work.rows.width, palette, work.plan, weights, follow)) {
            return false;
        }
        publish_mark(pace, side, base(index) + static_cast<std::uint64_t>(layout.steps));
        const std::uint32_t top = index * diffusion_band;
        work.write_rows(top, top + layout.band);
        publish_mark(pace, side, base(index) + stride - 1);
        return true;
    }

    // The odd bands. Each waits until the even band before it has begun,
    // which is when its source rows are there.
    void odd_bands() {
        const TapWeights<Simd, Taps> weights(work.plan);
        TapTargets where(work.plan.taps.size());
        for (std::uint32_t index = 1; index < bands; index += 2) {
            if (wait_for_mark(pace, 0, base(index - 1)) == band_pace_stop) return;
            const auto [from, to] = rows_to_read(index);
            work.read_rows(from, to);
            if (!visit(index, 1, weights, where)) return;
        }
    }

    // The even bands, and every call to `flow`.
    void even_bands() {
        // Whatever ends this thread's part, the other's ends too.
        struct StopOnExit {
            BandPace& pace;
            ~StopOnExit() { publish_mark(pace, 0, band_pace_stop); }
        } stop_on_exit{pace};
        const TapWeights<Simd, Taps> weights(work.plan);
        TapTargets where(work.plan.taps.size());
        std::uint32_t asked = 0;     // source rows the flow has let through
        std::uint32_t reported = 0;  // result rows the flow has been told are final
        const auto band_end = [this](std::uint32_t index) {
            return static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::uint64_t{index} * diffusion_band + diffusion_band, work.height));
        };
        for (std::uint32_t index = 0; index < bands; index += 2) {
            // The source rows of this band and the next.
            const std::uint32_t wanted = rows_to_read(std::min(index + 1, bands - 1)).second;
            if (flow.source_ready && asked < wanted && !flow.source_ready(wanted)) return;
            asked = std::max(asked, wanted);
            const auto [from, to] = rows_to_read(index);
            work.read_rows(from, to);
            publish_mark(pace, 0, base(index));
            if (!visit(index, 0, weights, where)) return;
            // The band before, the other thread's, was done before this one,
            // and its rows are written a moment after; until they are, only
            // the rows above it are final. Nothing waits for them here.
            const bool before_written =
                index == 0 || pace.marks[1].load(std::memory_order_acquire) >= base(index - 1) + stride - 1;
            const std::uint32_t final_rows = before_written ? band_end(index) : band_end(index - 2);
            if (final_rows > reported) {
                reported = final_rows;
                if (flow.result_ready) flow.result_ready(reported);
            }
        }
        // The other thread's last band, and any rows it had not written yet.
        const std::uint32_t last_odd = bands % 2 == 0 ? bands - 1 : bands - 2;
        (void)wait_for_mark(pace, 1, base(last_odd) + stride - 1);
        if (reported < work.height && flow.result_ready) flow.result_ready(work.height);
    }
};

// Whether bands can be visited on two threads: taps reach no row above and at
// most the next one below, and there are at least two bands.
inline bool bands_can_pair(const DiffusionPlan& plan, std::uint32_t height) {
    return plan.lowest_dy >= 0 && plan.highest_dy <= 1 && height > diffusion_band;
}

template <class Simd, std::size_t Taps, bool Usual>
void diffuse_work_rows(const RgbRaster& source, const ConversionJob& job, const PreparedPalette& palette,
                       const DiffusionPlan& plan, RgbRaster& result, bool two_threads, const RowFlow& flow) {
    // While a band is visited, rows from top - above to top + band - 1 + below
    // can change. Taps that reach far up or down keep many rows (at most all
    // of them), which still costs less than whole channel planes.
    const std::int64_t above = plan.lowest_dy < 0 ? -std::int64_t{plan.lowest_dy} : 0;
    const std::int64_t below = plan.highest_dy > 0 ? plan.highest_dy : 0;
    if (two_threads && bands_can_pair(plan, job.height)) {
        const auto slots = static_cast<std::uint32_t>(std::min<std::int64_t>(2 * diffusion_band + below, job.height));
        DiffusionRows<Simd> work(source, result, plan, job.width, job.height, slots);
        BandPair<Simd, Taps, Usual> pair{work, palette, flow, {}};
        // The last row of the band before must be done up to a few columns
        // past this band's column: the furthest its taps to the same row
        // reach to the right, plus the furthest its taps to the next row reach
        // to the left.
        std::int64_t right = 0;
        std::int64_t left = 0;
        for (const DiffusionTap& tap : plan.taps) {
            if (tap.dy == 0) right = std::max<std::int64_t>(right, tap.dx);
            if (tap.dy == 1) left = std::max<std::int64_t>(left, -std::int64_t{tap.dx});
        }
        pair.ahead = right + left + (diffusion_band - 1) * std::int64_t{plan.lag} + 1;
        pair.bands = (job.height + diffusion_band - 1) / diffusion_band;
        pair.full_steps = std::int64_t{job.width} + (diffusion_band - 1) * std::int64_t{plan.lag};
        pair.stride = static_cast<std::uint64_t>(pair.full_steps) + 2;
        // A band may run from `ahead` steps behind the band before to a
        // whole band behind it (when the band after that, on the other
        // thread, would have to wait in turn). A band that has to wait lets
        // the other get half of that ahead, so that it is back in the middle,
        // and waits, with the blocking and waking they cost, are few. (The
        // thread of the even bands also does every call to the flow, the
        // text among them, so the other catches up now and then.)
        pair.slack = std::max<std::int64_t>(64, pair.full_steps / 2 - pair.ahead);
        if (run_beside([&pair] { pair.even_bands(); }, [&pair] { pair.odd_bands(); })) return;
    }
    const auto slots = static_cast<std::uint32_t>(std::min<std::int64_t>(diffusion_band + above + below, job.height));
    DiffusionRows<Simd> work(source, result, plan, job.width, job.height, slots);
    diffuse_one_thread<Simd, Taps, Usual>(work, palette, flow);
}

// Error diffusion with any taps. Only the built-in case, four taps with
// short weights over a single chunk of a fast palette, has its own
// compilation (see dithering.hpp for what each specialisation gains).
template <class Simd>
void diffuse_rows(const RgbRaster& source, const ConversionJob& job, const PreparedPalette& palette,
                  const DiffusionPlan& plan, RgbRaster& result, bool two_threads, const RowFlow& flow) {
    if (plan.taps.size() == 4) {
        if (palette.lanes.fast && palette.lanes.padded == search_chunk && plan.short_weights) {
            diffuse_work_rows<Simd, 4, true>(source, job, palette, plan, result, two_threads, flow);
        } else {
            diffuse_work_rows<Simd, 4, false>(source, job, palette, plan, result, two_threads, flow);
        }
        return;
    }
    diffuse_work_rows<Simd, 0, false>(source, job, palette, plan, result, two_threads, flow);
}

}  // namespace
}  // namespace kromadot
