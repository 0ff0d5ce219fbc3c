// The pixel loops with the AVX2 block search, for processors that have it
// (chosen at run time by best_kernel). Every header is included before the
// target switch below, so that only this file's own functions, all of them
// internal except the three entry points, are compiled for AVX2: nothing
// shared with the rest of the program may contain AVX2 instructions.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "common/fatal.hpp"
#include "common/types.hpp"
#include "reduce/color_search.hpp"
#include "reduce/dithering.hpp"
#include "reduce/palette_search.hpp"
#include "reduce/pixel_math.hpp"
#include "reduce/reduce.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

namespace kromadot {
namespace {

struct BlockSearch {
    struct Pixel {
        __m256i red_green;  // r and g as 16-bit halves, in every lane
        __m256i blue;       // b and 0
    };

    [[gnu::always_inline]] static Pixel load(PaletteColor pixel) {
        return {_mm256_set1_epi32(static_cast<std::int32_t>(
                    static_cast<std::uint16_t>(pixel.r) | (std::uint32_t{static_cast<std::uint16_t>(pixel.g)} << 16))),
                _mm256_set1_epi32(static_cast<std::uint16_t>(pixel.b))};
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
        __m256i m = _mm256_min_epi32(_mm256_permute2x128_si256(low, high, 0x20), _mm256_permute2x128_si256(low, high, 0x31));
        m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        return {_mm256_cvtsi256_si32(m), _mm_cvtsi128_si32(_mm256_extracti128_si256(m, 1))};
    }

    // A pixel's error (red, green, blue, 0) as doubles, and one tap's share of
    // it truncated to 32 bits; the caller makes sure that nothing overflows.
    using Error = __m256d;

    [[gnu::always_inline]] static Error to_doubles(__m128i error) { return _mm256_cvtepi32_pd(error); }

    [[gnu::always_inline]] static __m128i share(Error error, double weight) {
        return _mm256_cvttpd_epi32(_mm256_mul_pd(error, _mm256_set1_pd(weight)));
    }
};

}  // namespace
}  // namespace kromadot

#include "reduce/dither_loops.hpp"

namespace kromadot {

std::size_t nearest_index_avx2(std::span<const PaletteColor> entries, const PaletteLanes& lanes, PaletteColor pixel) {
    return search_index(entries, lanes, pixel);
}

void diffuse_avx2(const ConversionJob& job, const PreparedPalette& palette, const DiffusionPlan& plan,
                  RgbRaster& result) {
    diffuse_rows(job, palette, plan, result);
}

void bayer_avx2(const ConversionJob& job, const PreparedPalette& palette, RgbRaster& result) {
    bayer_rows(job, palette, result);
}

}  // namespace kromadot

#pragma GCC pop_options

#else

namespace kromadot {

// Never chosen (kernel_available says no); present so that the program links.
std::size_t nearest_index_avx2(std::span<const PaletteColor> entries, const PaletteLanes& lanes, PaletteColor pixel) {
    return nearest_index_baseline(entries, lanes, pixel);
}

void diffuse_avx2(const ConversionJob& job, const PreparedPalette& palette, const DiffusionPlan& plan,
                  RgbRaster& result) {
    diffuse_baseline(job, palette, plan, result);
}

void bayer_avx2(const ConversionJob& job, const PreparedPalette& palette, RgbRaster& result) {
    bayer_baseline(job, palette, result);
}

}  // namespace kromadot

#endif
