// The pixel loops of both dithering methods, one set per instruction set
// (dither_portable.cpp in plain C++; dither_sse2.cpp, dither_avx2.cpp and
// dither_avx512.cpp, the vector loops of dither_loops.hpp compiled for
// SSE2, AVX2 and AVX-512), and what they need.
//
// The vector loops do not build whole-picture channel planes: they keep the
// signed 32-bit working values only for the rows that can still change (a
// few rows for the built-in taps, as many as the taps reach for others), read
// each row from the source when it is first needed and write it to the result
// as soon as nothing can change it any more. Every value they compute is the
// one split_planes, the row-by-row visit and pack_planes would give; the
// planes of a 12-megapixel picture are 144 MB that would only be written and
// read back. The portable loops do just that, plainly.
//
// The path a run takes. The built-in settings (32 colours, the taps 7/16,
// 3/16, 5/16 and 1/16) on a processor with AVX2 take the AVX2 working rows
// (with AVX-512 and VNNI the AVX-512 ones, elsewhere on x86-64 the SSE2 ones)
// with Taps = 4 and OneChunkShortWeights = true. A step of a full band whose
// eight pixels lie within the palette's fast limit (16-bit values) hands
// their errors on with WithinFastLimit = true; with AVX2 its eight pixels
// are searched side by side, one in each lane, entry by entry through the
// palette's first chunk (AvxLanes::band_matches; with AVX-512 two entries a
// vector); away from the picture's edges also TapsInside = true, and there
// each share is a single-precision product and each row's pixel moves a
// column on from one step to the next. The steps at the ends of a band and a
// last band of fewer than eight rows visit pixel by pixel (WithinFastLimit =
// TapsInside = false), and so do the steps with a pixel beyond the fast
// limit: where a picture is more saturated than the palette the error grows
// along the rows (to tens of thousands in bench/reduce_bench's smooth
// picture); such pixels take the 32-bit search (palette_search.hpp), not the
// plain one (doc/benchmarks.md says what that saves). Other settings keep
// Taps = 4 with four taps, OneChunkShortWeights only with short weights and
// a palette of at most 32 fast entries; any other number of taps takes
// Taps = 0 and OneChunkShortWeights = false: the same loops with run-time
// checks, still exact. From two threads' worth of pixels up, on a
// processor with two cores or more, the vector loops take the bands of eight
// rows as a chain on as many threads as threads_for_picture gives, each band
// following the one before (BandChain in band_order.hpp), whenever the taps
// reach no row above and at most the next one below, as the built-in ones
// do; otherwise, and in the portable loops, the bands follow each other on
// one thread.
//
// Why each specialisation is there (doc/benchmarks.md has what each gains,
// doc/decisions.md what was tried and removed):
//   Taps: the tap count fixed while compiling, so that the tap loop
//     unrolls, the weights stay in registers and the single-precision
//     pairs exist;
//   OneChunkShortWeights: one fast chunk and short weights known while
//     compiling, instead of tested at every band step and pixel;
//   TapsInside: no column test per tap in a band's interior;
//   WithinFastLimit: the error is below 2^16, so a short weight's share is
//     exact in single precision, and no overflow test is needed;
//   diffusion_band = 8 rows per wavefront, one pixel of a step to each lane.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "common/fatal.hpp"
#include "common/types.hpp"
#include "reduce/instruction_sets.hpp"
#include "reduce/palette_search.hpp"
#include "reduce/picture_checks.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

// Rows are visited in bands of this many (see diffuse_work_rows).
inline constexpr std::uint32_t diffusion_band = 8;

// The diffusion taps as the loops use them.
struct DiffusionPlan {
    // The taps that can reach an interior pixel at all, in list order; the
    // others would be skipped at every pixel. Empty for pictures under 3
    // pixels wide or high, where no pixel receives error.
    std::vector<DiffusionTap> taps;
    // Every weight has magnitude at most 1024: with errors of magnitude at
    // most 2^20 no share can overflow 32 bits.
    bool bounded_weights = false;
    // Every weight is bounded and m * 2^k with |m| <= 255 and |k| <= 60, like
    // 7/16: its product with an error of magnitude below 2^16 is exact in
    // single precision (and below 2^31), so eight shares fit one vector.
    bool short_weights = false;
    // Within a band each row runs this many columns behind the one above.
    std::uint32_t lag = 0;
    // The row offsets of the taps: rows from y + lowest_dy to y + highest_dy
    // can change while row y is visited.
    std::int32_t lowest_dy = 0;
    std::int32_t highest_dy = 0;
};

[[nodiscard]] DiffusionPlan plan_diffusion(const std::vector<DiffusionTap>& taps, std::uint32_t width,
                                           std::uint32_t height);

// What each instruction set's loops do (the entries of DitherLoops,
// instruction_sets.hpp): fill `result` (width * height pixels, already
// allocated) from `source`. The picture is not empty and the source has
// been checked. `result` may be `source` itself when that is exactly
// width * height pixels: every source pixel is read before its own place in
// the result is written. The rows go through `flow` as reduce.hpp says. The
// vector loops visit the bands as a chain on `threads` threads when that is
// at least 1 and the taps allow it (see band_order.hpp), and take the rows
// of ordered dithering in bands on `threads` threads likewise
// (bayer_rows.hpp); 0 keeps them on this thread.
extern const DitherLoops portable_loops;  // dither_portable.cpp, on every processor
// dither_sse2.cpp, dither_avx2.cpp and dither_avx512.cpp: built for x86-64 only.
extern const DitherLoops sse2_loops;
extern const DitherLoops avx2_loops;
extern const DitherLoops avx512_loops;

// What both methods do around their pixel loops: check the source; for a
// picture with pixels, refuse an empty palette, lay the palette out for
// `instruction_set` and call fill(in, job, palette, result), where `result` is
// the source itself when `source` allows it and it fits, else a new raster,
// and `in` is what to read; then put the result into the job.
template <class Fill>
[[nodiscard]] ConversionJob dither_with(ConversionJob job, InstructionSet instruction_set, SourceRaster source,
                                        Fill fill) {
    check_source(job.source, job.width, job.height);
    RgbRaster result;
    if (job.width != 0 && job.height != 0) {
        if (job.palette.empty()) fatal("empty palette");  // the first pixel's search
        const PreparedPalette palette = prepare_palette(job.palette, instruction_set);
        const bool over_source = source == SourceRaster::overwrite && source_fits_result(job);
        result = over_source ? std::exchange(job.source, RgbRaster{}) : new_result_raster(job.width, job.height);
        fill(over_source ? result : job.source, std::as_const(job), palette, result);
    } else {
        result = new_result_raster(job.width, job.height);
    }
    job.result = std::move(result);
    return job;
}

// How many threads the dithering may use: a count, or `threads_by_size`,
// as many as pay for themselves (threads_for_picture).
inline constexpr std::uint32_t threads_by_size = 0;

// Pictures from this many pixels a thread up are dithered on more than one
// thread by size.
inline constexpr std::uint64_t chain_thread_pixels = std::uint64_t{1} << 17;

// The threads for a picture of width x height pixels on a processor with
// `cores` cores: one below two threads' worth of pixels or on one core, else
// one a core but the decoder's (two on two cores), at most one per
// chain_thread_pixels. With `working_rows` (error diffusion: each thread
// holds a band's rows at 16 bytes a pixel, where the result raster has 3),
// also no more than keep those within 1/chain_row_share of the picture's
// rows, and at least two while two threads' rows are at most a sixteenth of
// the picture's, else one (the peak then stays under 4 bytes a pixel from
// 144 rows up).
[[nodiscard]] std::uint32_t threads_for_picture(std::uint32_t width, std::uint32_t height, std::uint32_t cores,
                                                bool working_rows = true);
inline constexpr std::uint32_t chain_row_share = 64;

// The methods with a chosen instruction set, so that tests can run every one
// the processor has; the public functions in reduce.hpp use the best one.
[[nodiscard]] ConversionJob diffuse_error_using(ConversionJob job, InstructionSet instruction_set,
                                                SourceRaster source = SourceRaster::keep, const RowFlow& flow = {},
                                                std::uint32_t threads = threads_by_size);
[[nodiscard]] ConversionJob bayer_dither_using(ConversionJob job, InstructionSet instruction_set,
                                               SourceRaster source = SourceRaster::keep, const RowFlow& flow = {},
                                               std::uint32_t threads = threads_by_size);

}  // namespace kromadot
