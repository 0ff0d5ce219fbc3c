// The pixel loops with the AVX2 block search, for processors that have it
// (chosen at run time by best_kernel). Every header is included before the
// target switch below, so that only this file's own functions, all of them
// internal except the three entry points, are compiled for AVX2: nothing
// shared with the rest of the program may contain AVX2 instructions.
#include <array>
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

#if defined(__x86_64__)

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

namespace kromadot {
namespace {

[[gnu::always_inline]] inline std::int32_t horizontal_min(__m256i v) {
    __m128i m = _mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(m);
}

struct BlockSearch {
    [[gnu::always_inline]] static LaneMatch search(const PaletteLanes& lanes, PaletteColor pixel) {
        const __m256i red_green = _mm256_set1_epi32(static_cast<std::int32_t>(
            static_cast<std::uint16_t>(pixel.r) | (std::uint32_t{static_cast<std::uint16_t>(pixel.g)} << 16)));
        const __m256i blue = _mm256_set1_epi32(static_cast<std::uint16_t>(pixel.b));
        LaneMatch match;
        std::int32_t best = 0;
        for (std::size_t base = 0; base < lanes.padded; base += search_chunk) {
            __m256i first[4];
            __m256i last[4];
#pragma GCC unroll 4
            for (std::size_t k = 0; k < 4; ++k) {
                const std::size_t at = base + 8 * k;
                const auto* rg = reinterpret_cast<const __m256i*>(lanes.red_green + at);
                const auto* b = reinterpret_cast<const __m256i*>(lanes.blue + at);
                const __m256i dot = _mm256_add_epi32(_mm256_madd_epi16(red_green, _mm256_loadu_si256(rg)),
                                                     _mm256_madd_epi16(blue, _mm256_loadu_si256(b)));
                first[k] = _mm256_add_epi32(
                    dot, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.first_key + at)));
                last[k] = _mm256_add_epi32(
                    dot, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.last_key + at)));
            }
            const std::int32_t low = horizontal_min(
                _mm256_min_epi32(_mm256_min_epi32(first[0], first[1]), _mm256_min_epi32(first[2], first[3])));
            const std::int32_t high = horizontal_min(
                _mm256_min_epi32(_mm256_min_epi32(last[0], last[1]), _mm256_min_epi32(last[2], last[3])));
            const std::int32_t f = low >> 5;  // 32 f + j, j in 0..31
            const std::size_t first_index = base + static_cast<std::size_t>(low & 31);
            const std::size_t last_index = base + 31 - static_cast<std::size_t>(high & 31);
            if (base == 0 || f < best) {
                best = f;
                match.first = first_index;
                match.tie = first_index != last_index;
            } else if (f == best) {
                match.tie = true;
            }
        }
        return match;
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
