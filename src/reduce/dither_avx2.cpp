// The pixel loops with the AVX2 block search, for processors that have it
// (chosen at run time by best_instruction_set). Every header is included before the
// target switch below, so that only this file's own functions, all of them
// internal except the three entry points, are compiled for AVX2: nothing
// shared with the rest of the program may contain AVX2 instructions. The
// vector steps (avx_lanes.hpp) and the loops (dither_loops.hpp), all
// internal, are the only headers included inside the switch, so that the
// loops' instantiation with Avx2 is compiled for AVX2 and can inline its
// steps; the headers they include come before it.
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
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "reduce/avx_lanes.hpp"

namespace kromadot {
namespace {
using Avx2 = AvxLanes<false>;
}  // namespace
}  // namespace kromadot

#include "reduce/dither_loops.hpp"

namespace kromadot {

std::size_t nearest_index_avx2(const PreparedPalette& palette, PaletteColor pixel) {
    return search_wide<Avx2>(palette.entries, palette.lanes, _mm_set_epi32(0, pixel.b, pixel.g, pixel.r));
}

void diffuse_avx2(const RgbRaster& source, const ConversionJob& job, const PreparedPalette& palette,
                  const DiffusionPlan& plan, RgbRaster& result, bool two_threads, const RowFlow& flow) {
    diffuse_rows<Avx2>(source, job, palette, plan, result, two_threads, flow);
}

void bayer_avx2(const RgbRaster& source, const ConversionJob& job, const PreparedPalette& palette, RgbRaster& result,
                const RowFlow& flow) {
    bayer_rows<Avx2>(source, job, palette, result, flow);
}

}  // namespace kromadot

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace kromadot {

// Never chosen (instruction_set_available says no); present so that the program links.
std::size_t nearest_index_avx2(const PreparedPalette&, PaletteColor) {
    fatal("no AVX2 loops on this processor");
}

void diffuse_avx2(const RgbRaster&, const ConversionJob&, const PreparedPalette&, const DiffusionPlan&, RgbRaster&,
                  bool, const RowFlow&) {
    fatal("no AVX2 loops on this processor");
}

void bayer_avx2(const RgbRaster&, const ConversionJob&, const PreparedPalette&, RgbRaster&, const RowFlow&) {
    fatal("no AVX2 loops on this processor");
}

}  // namespace kromadot

#endif
