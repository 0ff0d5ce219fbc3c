// The text blocks for x86-64 processors with AVX2 (CMake compiles this file
// for x86-64 only; userdata_blocks_other.cpp stands in elsewhere). Every
// header is included before the target switch below, so that only this
// file's own function is compiled for AVX2 (common/target_region.hpp): nothing the
// rest of the program shares may contain AVX2 instructions.
#include "output/userdata_blocks.hpp"

#include "common/target_region.hpp"

#include <immintrin.h>

KROMADOT_TARGET_BEGIN("avx2")

namespace kromadot {

std::size_t first_probe_blocks(const FirstProbeTable& table, const std::uint8_t* pixels, std::size_t count, char* out) {
    // Bytes r g b of four pixels to r << 16 | g << 8 | b each, in both halves
    // (-1 selects a 0).
    const __m256i to_rgb =
        _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1,
                         11, 10, 9, -1);
    // The low two bytes of each 32-bit number close up in each half.
    const __m256i close = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8, 9,
                                           12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i multiplier = _mm256_set1_epi32(static_cast<std::int32_t>(table.multiplier));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<std::int32_t>(table.shift));
    const auto* keys = reinterpret_cast<const int*>(table.keys);
    const auto* digits = reinterpret_cast<const int*>(table.digits);
    std::size_t done = 0;
    for (; count - done >= first_probe_block_reach; done += 8) {
        const std::uint8_t* p = pixels + 3 * done;
        const __m128i first_four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i last_four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
        const __m256i rgb =
            _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(first_four), last_four, 1), to_rgb);
        // The low 32 bits of the product, as the unsigned multiply keeps them.
        const __m256i slot = _mm256_srl_epi32(_mm256_mullo_epi32(rgb, multiplier), shift);
        const __m256i key = _mm256_i32gather_epi32(keys, slot, 4);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(key, rgb)) != -1) break;
        // Each slot's two digits and the two after them; the two are kept.
        const __m256i pairs = _mm256_shuffle_epi8(_mm256_i32gather_epi32(digits, slot, 2), close);
        const __m256i together = _mm256_permute4x64_epi64(pairs, _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * done), _mm256_castsi256_si128(together));
    }
    return done;
}

}  // namespace kromadot

KROMADOT_TARGET_END
