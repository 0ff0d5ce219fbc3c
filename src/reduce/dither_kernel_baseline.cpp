// The pixel loops with the SSE2 block search, which every x86-64 processor runs.
#include <cstdint>
#include <limits>

#include "reduce/dithering.hpp"
#include "reduce/palette_search.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace kromadot {
namespace {

#if defined(__x86_64__)

// SSE2 has no 32-bit minimum; compare and select.
[[gnu::always_inline]] inline __m128i min_epi32(__m128i a, __m128i b) {
    const __m128i a_greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(a_greater, b), _mm_andnot_si128(a_greater, a));
}

[[gnu::always_inline]] inline std::int32_t horizontal_min(__m128i v) {
    v = min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

struct BlockSearch {
    [[gnu::always_inline]] static LaneMatch search(const PaletteLanes& lanes, PaletteColor pixel) {
        const __m128i red_green = _mm_set1_epi32(static_cast<std::int32_t>(
            static_cast<std::uint16_t>(pixel.r) | (std::uint32_t{static_cast<std::uint16_t>(pixel.g)} << 16)));
        const __m128i blue = _mm_set1_epi32(static_cast<std::uint16_t>(pixel.b));
        LaneMatch match;
        std::int32_t best = 0;
        for (std::size_t base = 0; base < lanes.padded; base += search_chunk) {
            __m128i first[8];
            __m128i last[8];
#pragma GCC unroll 8
            for (std::size_t k = 0; k < 8; ++k) {
                const std::size_t at = base + 4 * k;
                const auto* rg = reinterpret_cast<const __m128i*>(lanes.red_green + at);
                const auto* b = reinterpret_cast<const __m128i*>(lanes.blue + at);
                const __m128i dot =
                    _mm_add_epi32(_mm_madd_epi16(red_green, _mm_loadu_si128(rg)), _mm_madd_epi16(blue, _mm_loadu_si128(b)));
                first[k] = _mm_add_epi32(dot, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.first_key + at)));
                last[k] = _mm_add_epi32(dot, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.last_key + at)));
            }
            const std::int32_t low = horizontal_min(
                min_epi32(min_epi32(min_epi32(first[0], first[1]), min_epi32(first[2], first[3])),
                          min_epi32(min_epi32(first[4], first[5]), min_epi32(first[6], first[7]))));
            const std::int32_t high = horizontal_min(
                min_epi32(min_epi32(min_epi32(last[0], last[1]), min_epi32(last[2], last[3])),
                          min_epi32(min_epi32(last[4], last[5]), min_epi32(last[6], last[7]))));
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

#else

// Plain loop for processors without the x86-64 vector instructions.
struct BlockSearch {
    static LaneMatch search(const PaletteLanes& lanes, PaletteColor pixel) {
        LaneMatch match;
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = 0; i < lanes.padded; ++i) {
            auto half = [](std::int32_t v, int shift) { return std::int64_t{static_cast<std::int16_t>(v >> shift)}; };
            const std::int64_t f = std::int64_t{lanes.first_key[i]} - static_cast<std::int64_t>(i % search_chunk) +
                                   pixel.r * half(lanes.red_green[i], 0) + pixel.g * half(lanes.red_green[i], 16) +
                                   pixel.b * half(lanes.blue[i], 0);
            if (f < best) {
                best = f;
                match = {i, false};
            } else if (f == best) {
                match.tie = true;
            }
        }
        return match;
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
