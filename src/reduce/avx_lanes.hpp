// The vector steps of the AVX2 and AVX-512 loops (what dither_loops.hpp asks
// of `Simd`), for dither_avx2.cpp (AvxLanes<false>) and dither_avx512.cpp
// (AvxLanes<true>). The two differ only in a band step's search: with
// AVX-512 two palette entries take one vector, one half each, and the
// products and sums are fused (VNNI), so the chunk of 32 entries takes half
// as many steps. Like dither_loops.hpp, this header is included inside each
// file's target region, after every header it needs, and all of it is
// internal.
#pragma once

namespace kromadot {
namespace {

template <bool PairedEntries>
struct AvxLanes {
    struct Pixel {
        __m256i red_green;  // r and g as 16-bit halves, in every lane
        __m256i blue;       // b and 0
    };

    // From 16-bit red, green, blue and 0 in the low half of `packed`.
    [[gnu::always_inline]] static Pixel load(__m128i packed) {
        return {_mm256_broadcastd_epi32(packed), _mm256_broadcastd_epi32(_mm_srli_epi64(packed, 32))};
    }

    // The smallest key of the chunk at `base` and the smallest flipped key.
    [[gnu::always_inline]] static ChunkMins chunk(const PaletteLanes& lanes, std::size_t base, const Pixel& pixel) {
        const __m256i flip = _mm256_set1_epi32(31);
        __m256i key[4];
#pragma GCC unroll 4
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t at = base + 8 * k;
            const __m256i rg = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.red_green + at));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.blue + at));
            const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.key + at));
            key[k] = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_madd_epi16(pixel.red_green, rg), _mm256_madd_epi16(pixel.blue, b)), e);
        }
        const __m256i low = _mm256_min_epi32(_mm256_min_epi32(key[0], key[1]), _mm256_min_epi32(key[2], key[3]));
        const __m256i high = _mm256_min_epi32(
            _mm256_min_epi32(_mm256_xor_si256(key[0], flip), _mm256_xor_si256(key[1], flip)),
            _mm256_min_epi32(_mm256_xor_si256(key[2], flip), _mm256_xor_si256(key[3], flip)));
        // Both reductions at once: the low 128 bits carry `low`, the high ones `high`.
        __m256i m = _mm256_min_epi32(_mm256_permute2x128_si256(low, high, 0x20),
                                     _mm256_permute2x128_si256(low, high, 0x31));
        m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        return {_mm256_cvtsi256_si32(m), _mm_cvtsi128_si32(_mm256_extracti128_si256(m, 1))};
    }

    // Per lane, the smallest key and the smallest flipped key of a band step.
    struct BandMins {
        __m256i low;
        __m256i high;
    };

    // The chunk entry by entry (`PaletteLanes::first_chunk_repeated`: each pair of entries
    // as their red_green, blue and key, eight lanes of each). The flipped
    // keys are the keys with their low five bits flipped, as adding a
    // multiple of 64 leaves those bits alone. Two minimums of each kind, over
    // the even and the odd entries, so that each chain is half as long.
    [[gnu::always_inline]] static BandMins band_mins(const PaletteLanes& lanes, __m256i red_green, __m256i blue) {
        const auto* repeated = reinterpret_cast<const __m256i*>(lanes.first_chunk_repeated);
        const __m256i five_bits = _mm256_set1_epi32(31);
        __m256i low[2];
        __m256i high[2];
#pragma GCC unroll 32
        for (std::size_t e = 0; e < search_chunk; ++e) {
            const __m256i* entry = repeated + 6 * (e / 2) + e % 2;
            const __m256i dot = _mm256_add_epi32(_mm256_madd_epi16(red_green, _mm256_loadu_si256(entry)),
                                                 _mm256_madd_epi16(blue, _mm256_loadu_si256(entry + 2)));
            const __m256i key = _mm256_add_epi32(dot, _mm256_loadu_si256(entry + 4));
            const __m256i flipped = _mm256_xor_si256(key, five_bits);
            if (e < 2) {
                low[e] = key;
                high[e] = flipped;
            } else {
                low[e % 2] = _mm256_min_epi32(low[e % 2], key);
                high[e % 2] = _mm256_min_epi32(high[e % 2], flipped);
            }
        }
        return {_mm256_min_epi32(low[0], low[1]), _mm256_min_epi32(high[0], high[1])};
    }

    // The same with AVX-512, a pair of entries a vector (the even one in the
    // low half, the odd one in the high half) and each key in two fused
    // steps (VNNI: a sum of two 16-bit products added to a 32-bit number,
    // wrapping like the separate multiply and adds). Only AvxLanes<true>
    // compiles it.
    [[gnu::always_inline]] static BandMins band_mins_paired(const PaletteLanes& lanes, __m256i red_green,
                                                            __m256i blue) {
        const auto* pairs = reinterpret_cast<const __m512i*>(lanes.first_chunk_repeated);
        const __m512i both_red_green = _mm512_broadcast_i64x4(red_green);
        const __m512i both_blue = _mm512_broadcast_i64x4(blue);
        const __m512i five_bits = _mm512_set1_epi32(31);
        __m512i low[2];
        __m512i high[2];
#pragma GCC unroll 16
        for (std::size_t p = 0; p < search_chunk / 2; ++p) {
            const __m512i* pair = pairs + 3 * p;
            __m512i key = _mm512_dpwssd_epi32(_mm512_loadu_si512(pair + 2), both_red_green, _mm512_loadu_si512(pair));
            key = _mm512_dpwssd_epi32(key, both_blue, _mm512_loadu_si512(pair + 1));
            const __m512i flipped = _mm512_xor_si512(key, five_bits);
            if (p < 2) {
                low[p] = key;
                high[p] = flipped;
            } else {
                low[p % 2] = _mm512_min_epi32(low[p % 2], key);
                high[p % 2] = _mm512_min_epi32(high[p % 2], flipped);
            }
        }
        const __m512i l = _mm512_min_epi32(low[0], low[1]);
        const __m512i h = _mm512_min_epi32(high[0], high[1]);
        return {_mm256_min_epi32(_mm512_castsi512_si256(l), _mm512_extracti64x4_epi64(l, 1)),
                _mm256_min_epi32(_mm512_castsi512_si256(h), _mm512_extracti64x4_epi64(h, 1))};
    }

    // The chunk of 32 entries from 0 for a whole band step, one pixel in
    // each lane: entry by entry, the eight pixels' keys at once, kept as
    // running minimums (band_mins, or band_mins_paired). Each pixel gets the
    // same smallest key and smallest flipped key as from chunk(), with no
    // steps across lanes. `old` holds the pixels as 32-bit numbers within the
    // fast limit.
    static constexpr bool band_chunk = true;

    [[gnu::always_inline]] static void band_matches(const PaletteLanes& lanes, const __m128i* old,
                                                    SideBySideMatches& found) {
        // Red and green, then blue and 0, of each pixel as two 16-bit halves
        // of a lane (packing does not saturate within the limit).
        const auto pixel_lanes = [old](int which) {
            const auto half = [old, which](std::size_t first) {
                const __m128 a = _mm_castsi128_ps(_mm_packs_epi32(old[first], old[first + 1]));
                const __m128 b = _mm_castsi128_ps(_mm_packs_epi32(old[first + 2], old[first + 3]));
                return _mm_castps_si128(which == 0 ? _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))
                                                   : _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
            };
            return _mm256_inserti128_si256(_mm256_castsi128_si256(half(0)), half(4), 1);
        };
        const __m256i red_green = pixel_lanes(0);
        const __m256i blue = pixel_lanes(1);
        const __m256i five_bits = _mm256_set1_epi32(31);
        BandMins mins;
        if constexpr (PairedEntries) {
            mins = band_mins_paired(lanes, red_green, blue);
        } else {
            mins = band_mins(lanes, red_green, blue);
        }
        const __m256i smallest = mins.low;
        const __m256i smallest_flipped = mins.high;
        // As match_of: the first entry is j of the smallest key, and another
        // shares its key unless the two five-bit fields are complements.
        _mm256_store_si256(reinterpret_cast<__m256i*>(found.first), _mm256_and_si256(smallest, five_bits));
        const __m256i alone = _mm256_cmpeq_epi32(
            _mm256_and_si256(_mm256_xor_si256(smallest, smallest_flipped), five_bits), five_bits);
        found.ties = ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(alone))) & 0xFFu;
    }

    // Whether every number of a band step's pixels lies within -limit..limit:
    // limit + v at most 2 limit as an unsigned number, for the largest of them.
    // `limit` is at most 2^30.
    [[gnu::always_inline]] static bool band_within(std::uint32_t limit, const __m128i* old) {
        const __m128i moved = _mm_set1_epi32(static_cast<std::int32_t>(limit));
        const __m128i twice = _mm_set1_epi32(static_cast<std::int32_t>(2u * limit));
        __m128i largest = _mm_add_epi32(old[0], moved);
#pragma GCC unroll 8
        for (std::size_t r = 1; r < side_by_side_pixels; ++r) {
            largest = _mm_max_epu32(largest, _mm_add_epi32(old[r], moved));
        }
        return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_max_epu32(largest, twice), twice)) == 0xFFFF;
    }

    // f(e) of every entry for a pixel of 32-bit numbers within beyond_limit,
    // eight at a time; then the smallest, and which entries have it.
    static LaneMatch match_beyond(const PaletteLanes& lanes, __m128i v) {
        const __m256i red = _mm256_broadcastd_epi32(v);
        const __m256i green = _mm256_broadcastd_epi32(_mm_srli_si128(v, 4));
        const __m256i blue = _mm256_broadcastd_epi32(_mm_srli_si128(v, 8));
        auto f_at = [&](std::size_t at) {
            auto lane = [at](const std::int32_t* p) {
                return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
            };
            const __m256i dot = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(red, lane(lanes.beyond_red)),
                                                                  _mm256_mullo_epi32(green, lane(lanes.beyond_green))),
                                                 _mm256_mullo_epi32(blue, lane(lanes.beyond_blue)));
            return _mm256_add_epi32(dot, lane(lanes.beyond_norm));
        };
        __m256i low = f_at(0);
        for (std::size_t at = 8; at < lanes.padded; at += 8) low = _mm256_min_epi32(low, f_at(at));
        low = _mm256_min_epi32(low, _mm256_permute2x128_si256(low, low, 0x01));
        low = _mm256_min_epi32(low, _mm256_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 3, 2)));
        low = _mm256_min_epi32(low, _mm256_shuffle_epi32(low, _MM_SHUFFLE(2, 3, 0, 1)));
        LaneMatch match;
        int count = 0;
        bool found = false;
        for (std::size_t at = 0; at < lanes.padded; at += 8) {
            const auto bits =
                static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(f_at(at), low))));
            if (bits != 0 && !found) {
                match.first = at + static_cast<std::size_t>(__builtin_ctz(bits));
                found = true;
            }
            count += __builtin_popcount(bits);
        }
        match.tie = count > 1;
        return match;
    }

    // A pixel's error (red, green, blue, 0) as doubles, and one tap's share of
    // it truncated to 32 bits; the caller makes sure that nothing overflows.
    using Error = __m256d;

    [[gnu::always_inline]] static Error to_doubles(__m128i error) { return _mm256_cvtepi32_pd(error); }

    using Weight = __m256d;

    [[gnu::always_inline]] static Weight weight(double w) { return _mm256_set1_pd(w); }

    [[gnu::always_inline]] static __m128i share(Error error, Weight w) {
        return _mm256_cvttpd_epi32(_mm256_mul_pd(error, w));
    }

    // The same with single-precision lanes, two taps at a time, where the
    // products are exact (short weights, small errors).
    using FloatError = __m256;  // the error twice
    using FloatPair = __m256;   // one tap's weight in the low half, the next one's in the high half

    [[gnu::always_inline]] static FloatError to_floats(__m128i error) {
        const __m128 e = _mm_cvtepi32_ps(error);
        return _mm256_set_m128(e, e);
    }

    static FloatPair float_pair(double first, double second) {
        return _mm256_set_m128(_mm_set1_ps(static_cast<float>(second)), _mm_set1_ps(static_cast<float>(first)));
    }

    [[gnu::always_inline]] static void float_shares(FloatError error, FloatPair weights, __m128i& first,
                                                    __m128i& second) {
        const __m256i both = _mm256_cvttps_epi32(_mm256_mul_ps(error, weights));
        first = _mm256_castsi256_si128(both);
        second = _mm256_extracti128_si256(both, 1);
    }

    // A row of source bytes into working values (red, green, blue, 0 per
    // pixel) and back, four pixels at a time and the last few one by one, as
    // a step reads or writes 16 bytes of which 12 belong to its pixels.
    static void widen_row(const std::uint8_t* source, std::int32_t* values, std::uint32_t width) {
        // Bytes r g b of four pixels to r g b 0 each (-1 selects a 0).
        const __m128i spread = _mm_set_epi8(-1, 11, 10, 9, -1, 8, 7, 6, -1, 5, 4, 3, -1, 2, 1, 0);
        std::uint32_t x = 0;
        for (; x + 6 <= width; x += 4) {
            const __m128i bytes = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 3 * std::size_t{x})), spread);
            auto* out = reinterpret_cast<__m256i*>(values + 4 * std::size_t{x});
            _mm256_storeu_si256(out, _mm256_cvtepu8_epi32(bytes));
            _mm256_storeu_si256(out + 1, _mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)));
        }
        for (; x < width; ++x) {
            values[4 * x] = source[3 * x];
            values[4 * x + 1] = source[3 * x + 1];
            values[4 * x + 2] = source[3 * x + 2];
            values[4 * x + 3] = 0;
        }
    }

    static void narrow_row(const std::int32_t* values, std::uint8_t* out, std::uint32_t width) {
        // The low 8 bits of each value, as pack_planes keeps them: masked, they
        // pack without saturating; then r g b of four pixels close up.
        const __m128i low = _mm_set1_epi32(0xff);
        const __m128i close = _mm_set_epi8(-1, -1, -1, -1, 14, 13, 12, 10, 9, 8, 6, 5, 4, 2, 1, 0);
        std::uint32_t x = 0;
        for (; x + 6 <= width; x += 4) {
            const auto* in = reinterpret_cast<const __m128i*>(values + 4 * std::size_t{x});
            const __m128i a = _mm_and_si128(_mm_loadu_si128(in), low);
            const __m128i b = _mm_and_si128(_mm_loadu_si128(in + 1), low);
            const __m128i c = _mm_and_si128(_mm_loadu_si128(in + 2), low);
            const __m128i d = _mm_and_si128(_mm_loadu_si128(in + 3), low);
            const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(a, b), _mm_packus_epi32(c, d));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * std::size_t{x}), _mm_shuffle_epi8(bytes, close));
        }
        for (; x < width; ++x) {
            out[3 * x] = static_cast<std::uint8_t>(values[4 * x]);
            out[3 * x + 1] = static_cast<std::uint8_t>(values[4 * x + 1]);
            out[3 * x + 2] = static_cast<std::uint8_t>(values[4 * x + 2]);
        }
    }
};

}  // namespace
}  // namespace kromadot
