// The pixel loops with the SSE2 block search, which every x86-64 processor
// runs: no target region, as SSE2 is what the program assumes there. Sse2
// shows what the loops ask of each instruction set's steps.
#include "reduce/vector_prologue.hpp"  // first: every header the loops use

namespace kromadot {
namespace {

struct Sse2 {
    struct Pixel {
        __m128i red_green;  // r and g as 16-bit halves, in every lane
        __m128i blue;       // b and 0
    };

    // From 16-bit red, green, blue and 0 in the low half of `packed`.
    [[gnu::always_inline]] static Pixel load(__m128i packed) {
        return {_mm_shuffle_epi32(packed, _MM_SHUFFLE(0, 0, 0, 0)), _mm_shuffle_epi32(packed, _MM_SHUFFLE(1, 1, 1, 1))};
    }

    // SSE2 has no 32-bit minimum; compare and select.
    [[gnu::always_inline]] static __m128i min(__m128i a, __m128i b) {
        const __m128i a_greater = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(a_greater, b), _mm_andnot_si128(a_greater, a));
    }

    // A band step's pixels are searched one by one (chunk()).
    static constexpr bool band_chunk = false;

    // The smallest key of the chunk at `base` and the smallest flipped key.
    [[gnu::always_inline]] static ChunkMins chunk(const PaletteLanes& lanes, std::size_t base, const Pixel& pixel) {
        const __m128i flip = _mm_set1_epi32(31);
        __m128i key[8];
        __m128i flipped[8];
#pragma GCC unroll 8
        for (std::size_t k = 0; k < 8; ++k) {
            const std::size_t at = base + 4 * k;
            const __m128i rg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.red_green + at));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.blue + at));
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.key + at));
            const __m128i dot = _mm_add_epi32(_mm_madd_epi16(pixel.red_green, rg), _mm_madd_epi16(pixel.blue, b));
            key[k] = _mm_add_epi32(dot, e);
            flipped[k] = _mm_xor_si128(key[k], flip);
        }
        const __m128i low =
            min(min(min(key[0], key[1]), min(key[2], key[3])), min(min(key[4], key[5]), min(key[6], key[7])));
        const __m128i high = min(min(min(flipped[0], flipped[1]), min(flipped[2], flipped[3])),
                                 min(min(flipped[4], flipped[5]), min(flipped[6], flipped[7])));
        // Both reductions at once: lanes 0-1 carry `low`, lanes 2-3 `high`.
        __m128i m = min(_mm_unpacklo_epi64(low, high), _mm_unpackhi_epi64(low, high));
        m = min(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        return {_mm_cvtsi128_si32(m), _mm_cvtsi128_si32(_mm_unpackhi_epi64(m, m))};
    }

    // SSE2 has no 32-bit multiply that keeps the low halves: plain C++.
    static LaneMatch match_beyond(const PaletteLanes& lanes, __m128i v) {
        return match_beyond_plain(lanes,
                               {_mm_cvtsi128_si32(v), _mm_cvtsi128_si32(_mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 1, 1))),
                                _mm_cvtsi128_si32(_mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 2, 2)))});
    }

    // A pixel's error (red, green, blue, 0) as doubles, and one tap's share of
    // it truncated to 32 bits; the caller makes sure that nothing overflows.
    struct Error {
        __m128d red_green;
        __m128d blue;
    };

    [[gnu::always_inline]] static Error to_doubles(__m128i error) {
        return {_mm_cvtepi32_pd(error), _mm_cvtepi32_pd(_mm_unpackhi_epi64(error, error))};
    }

    using Weight = __m128d;

    [[gnu::always_inline]] static Weight weight(double w) { return _mm_set1_pd(w); }

    [[gnu::always_inline]] static __m128i share(const Error& error, Weight w) {
        return _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_mul_pd(error.red_green, w)),
                                  _mm_cvttpd_epi32(_mm_mul_pd(error.blue, w)));
    }

    // The same with single-precision lanes, two taps at a time, where the
    // products are exact (short weights, small errors).
    using FloatError = __m128;
    struct FloatPair {
        __m128 first;
        __m128 second;
    };

    [[gnu::always_inline]] static FloatError to_floats(__m128i error) { return _mm_cvtepi32_ps(error); }

    static FloatPair float_pair(double first, double second) {
        return {_mm_set1_ps(static_cast<float>(first)), _mm_set1_ps(static_cast<float>(second))};
    }

    [[gnu::always_inline]] static void float_shares(FloatError error, const FloatPair& weights, __m128i& first,
                                                    __m128i& second) {
        first = _mm_cvttps_epi32(_mm_mul_ps(error, weights.first));
        second = _mm_cvttps_epi32(_mm_mul_ps(error, weights.second));
    }

    // A row of source bytes into working values (red, green, blue, 0 per pixel) and back.
    static void widen_row(const std::uint8_t* source, std::int32_t* values, std::uint32_t width) {
        for (std::uint32_t x = 0; x < width; ++x) {
            values[4 * x] = source[3 * x];
            values[4 * x + 1] = source[3 * x + 1];
            values[4 * x + 2] = source[3 * x + 2];
            values[4 * x + 3] = 0;
        }
    }

    static void narrow_row(const std::int32_t* values, std::uint8_t* out, std::uint32_t width) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The low 8 bits of each value, as pack_planes keeps them.
            out[3 * x] = static_cast<std::uint8_t>(values[4 * x]);
            out[3 * x + 1] = static_cast<std::uint8_t>(values[4 * x + 1]);
            out[3 * x + 2] = static_cast<std::uint8_t>(values[4 * x + 2]);
        }
    }
};

}  // namespace
}  // namespace kromadot

#include "reduce/dither_loops.hpp"

namespace kromadot {

const DitherLoops sse2_loops = loops_with<Sse2>;

}  // namespace kromadot
