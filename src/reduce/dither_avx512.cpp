// The pixel loops with the AVX-512 block search (F, BW, VL and VNNI), for
// processors that have it (chosen at run time by best_instruction_set): the
// AVX2 loops with a band step's search two palette entries a vector. As in
// dither_avx2.cpp, every header but the two with the vector steps and the
// loops is included before the target switch, so that nothing shared with
// the rest of the program contains AVX-512 instructions.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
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

#if defined(__x86_64__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vnni"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl,avx512vnni")
// GCC 12 takes the undefined upper halves of its own AVX-512 intrinsics for
// values that may be used before they are set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "reduce/avx_lanes.hpp"

namespace kromadot {
namespace {
using Avx512 = AvxLanes<true>;
}  // namespace
}  // namespace kromadot

#include "reduce/dither_loops.hpp"

namespace kromadot {

std::size_t nearest_index_avx512(const PreparedPalette& palette, PaletteColor pixel) {
    return search_wide<Avx512>(palette.entries, palette.lanes, _mm_set_epi32(0, pixel.b, pixel.g, pixel.r));
}

void diffuse_avx512(const RgbRaster& source, const ConversionJob& job, const PreparedPalette& palette,
                    const DiffusionPlan& plan, RgbRaster& result, bool two_threads, const RowFlow& flow) {
    diffuse_rows<Avx512>(source, job, palette, plan, result, two_threads, flow);
}

void bayer_avx512(const RgbRaster& source, const ConversionJob& job, const PreparedPalette& palette,
                  RgbRaster& result, const RowFlow& flow) {
    bayer_rows<Avx512>(source, job, palette, result, flow);
}

}  // namespace kromadot

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

#else

namespace kromadot {

// Never chosen (instruction_set_available says no); present so that the program links.
std::size_t nearest_index_avx512(const PreparedPalette&, PaletteColor) {
    fatal("no AVX-512 loops on this processor");
}

void diffuse_avx512(const RgbRaster&, const ConversionJob&, const PreparedPalette&, const DiffusionPlan&, RgbRaster&,
                    bool, const RowFlow&) {
    fatal("no AVX-512 loops on this processor");
}

void bayer_avx512(const RgbRaster&, const ConversionJob&, const PreparedPalette&, RgbRaster&, const RowFlow&) {
    fatal("no AVX-512 loops on this processor");
}

}  // namespace kromadot

#endif
