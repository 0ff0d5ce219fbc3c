// The vector pixel loops, written once as templates over `Simd`: a struct of
// static functions holding the block search over one chunk of the palette
// and the few vector steps that differ between instruction sets (Sse2 in
// dither_sse2.cpp shows what each must do). dither_sse2.cpp defines its
// struct, dither_avx2.cpp and dither_avx512.cpp take theirs from
// avx_lanes.hpp, and each instantiates the loops with it.
//
// The loops, one subject a header, each to be read from its top down:
//   vector_search.hpp   which palette entry a pixel becomes;
//   bayer_rows.hpp      ordered dithering, row by row;
//   diffusion_rows.hpp  error diffusion: the working rows, and the wavefront
//                       that visits a band of rows;
//   band_order.hpp      the order between bands in a chain on several
//                       threads.
// This one puts them together: diffuse_rows picks the compilation for the
// taps and the palette, and one thread or a chain; loops_with is the record of
// entry points.
//
// Everything here has internal linkage (an unnamed namespace), so the
// compilations for different instruction sets never mix: the AVX2 and
// AVX-512 files include these headers inside their target regions, and the
// linker must not pick their copy of a helper for the other files. For the
// same reason every other header they need comes from vector_prologue.hpp,
// which each file includes before its region begins. What leaves a file is
// its record of entry points, loops_with<Simd> (instruction_sets.hpp).
//
// What `Simd` provides (all static):
//   Pixel, load(packed)         a pixel of 16-bit red, green, blue, 0 made
//                               ready for chunk();
//   chunk(lanes, base, pixel)   the ChunkMins of the 32 entries from `base`;
//   band_chunk, and if true     whether the first chunk is searched for all
//     band_matches(lanes, old,  the pixels of a band step (32-bit numbers in
//       found) and              `old`) at once, side by side, and whether
//     band_within(limit, old)   they all lie within -limit..limit;
//   match_beyond(lanes, v)      the LaneMatch of a pixel of 32-bit numbers
//                               beyond the fast limit but within beyond_limit;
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

#include "reduce/vector_prologue.hpp"  // first: every header the loops use
#include "reduce/band_order.hpp"
#include "reduce/bayer_rows.hpp"
#include "reduce/diffusion_rows.hpp"
#include "reduce/vector_search.hpp"

namespace kromadot {
namespace {

template <class Simd, std::size_t Taps, bool OneChunkShortWeights>
void diffuse_work_rows(const RgbRaster& source, const ConversionJob& job, const PreparedPalette& palette,
                       const DiffusionPlan& plan, RgbRaster& result, std::uint32_t threads, const RowFlow& flow) {
    if (threads > 0 && bands_can_chain(plan, job.height) &&
        diffuse_chain<Simd, Taps, OneChunkShortWeights>(source, result, palette, plan, job.width, job.height, threads, flow)) {
        return;
    }
    diffuse_one_thread<Simd, Taps, OneChunkShortWeights>(source, result, palette, plan, job.width, job.height, flow);
}

// Error diffusion with any taps. Only the built-in case, four taps with
// short weights over a single chunk of a fast palette, has its own
// compilation (see dithering.hpp for what each specialisation gains).
template <class Simd>
void diffuse_rows(const RgbRaster& source, const ConversionJob& job, const PreparedPalette& palette,
                  const DiffusionPlan& plan, RgbRaster& result, std::uint32_t threads, const RowFlow& flow) {
    if (plan.taps.size() == 4) {
        if (palette.lanes.fast && palette.lanes.padded == search_chunk && plan.short_weights) {
            diffuse_work_rows<Simd, 4, true>(source, job, palette, plan, result, threads, flow);
        } else {
            diffuse_work_rows<Simd, 4, false>(source, job, palette, plan, result, threads, flow);
        }
        return;
    }
    diffuse_work_rows<Simd, 0, false>(source, job, palette, plan, result, threads, flow);
}

// One pixel's search, for nearest_index.
template <class Simd>
std::size_t search_one(const PreparedPalette& palette, PaletteColor pixel) {
    return search_working_value<Simd>(palette.entries, palette.lanes, _mm_set_epi32(0, pixel.b, pixel.g, pixel.r));
}

// The entry points of the loops compiled with `Simd`.
template <class Simd>
constexpr DitherLoops loops_with = {&search_one<Simd>, &diffuse_rows<Simd>, &bayer_rows<Simd>};

}  // namespace
}  // namespace kromadot
