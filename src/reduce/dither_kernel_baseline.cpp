// The pixel loops with the SSE2 block search, which every x86-64 processor runs.
#include <cstdint>

#include "reduce/dithering.hpp"
#include "reduce/palette_search.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace kromadot {
namespace {

#if defined(__x86_64__)

struct BlockSearch {
    struct Pixel {
        __m128i red_green;  // r and g as 16-bit halves, in every lane
        __m128i blue;       // b and 0
    };

    [[gnu::always_inline]] static Pixel load(PaletteColor pixel) {
        return {_mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint16_t>(pixel.r) |
                                                         (std::uint32_t{static_cast<std::uint16_t>(pixel.g)} << 16))),
                _mm_set1_epi32(static_cast<std::uint16_t>(pixel.b))};
    }

    // SSE2 has no 32-bit minimum; compare and select.
    [[gnu::always_inline]] static __m128i min(__m128i a, __m128i b) {
        const __m128i a_greater = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(a_greater, b), _mm_andnot_si128(a_greater, a));
    }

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
            key[k] = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(pixel.red_green, rg), _mm_madd_epi16(pixel.blue, b)), e);
            flipped[k] = _mm_xor_si128(key[k], flip);
        }
        const __m128i low = min(min(min(key[0], key[1]), min(key[2], key[3])), min(min(key[4], key[5]), min(key[6], key[7])));
        const __m128i high = min(min(min(flipped[0], flipped[1]), min(flipped[2], flipped[3])),
                                 min(min(flipped[4], flipped[5]), min(flipped[6], flipped[7])));
        // Both reductions at once: lanes 0-1 carry `low`, lanes 2-3 `high`.
        __m128i m = min(_mm_unpacklo_epi64(low, high), _mm_unpackhi_epi64(low, high));
        m = min(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        return {_mm_cvtsi128_si32(m), _mm_cvtsi128_si32(_mm_unpackhi_epi64(m, m))};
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

    [[gnu::always_inline]] static __m128i share(const Error& error, double weight) {
        const __m128d w = _mm_set1_pd(weight);
        return _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_mul_pd(error.red_green, w)),
                                  _mm_cvttpd_epi32(_mm_mul_pd(error.blue, w)));
    }
};

#else

// Plain loop for processors without the x86-64 vector instructions.
struct BlockSearch {
    struct Pixel {
        PaletteColor value;
    };

    static Pixel load(PaletteColor pixel) { return {pixel}; }

    static ChunkMins chunk(const PaletteLanes& lanes, std::size_t base, const Pixel& pixel) {
        ChunkMins m{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()};
        auto half = [](std::int32_t v, int shift) { return static_cast<std::int32_t>(static_cast<std::int16_t>(v >> shift)); };
        for (std::size_t i = base; i < base + search_chunk; ++i) {
            const std::int32_t key = lanes.key[i] + pixel.value.r * half(lanes.red_green[i], 0) +
                                     pixel.value.g * half(lanes.red_green[i], 16) + pixel.value.b * half(lanes.blue[i], 0);
            m.low = std::min(m.low, key);
            m.high = std::min(m.high, key ^ 31);
        }
        return m;
    }
};

#endif

}  // namespace
}  // namespace kromadot

#include "reduce/dither_loops.hpp"

namespace kromadot {

std::size_t nearest_index_baseline(std::span<const PaletteColor> entries, const PaletteLanes& lanes,
                                   PaletteColor pixel) {
    return search_index(entries, lanes, pixel);
}

void diffuse_baseline(const ConversionJob& job, const PreparedPalette& palette, const DiffusionPlan& plan,
                      RgbRaster& result) {
    diffuse_rows(job, palette, plan, result);
}

void bayer_baseline(const ConversionJob& job, const PreparedPalette& palette, RgbRaster& result) {
    bayer_rows(job, palette, result);
}

}  // namespace kromadot
