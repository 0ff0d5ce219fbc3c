/*
 * Runs ordered dithering on a conversion job by handing dither_with a fill step, which settles the
 * thread count and then calls the Bayer loop of the chosen instruction set.
 */
#include <utility>

#include "reduce/band_pace.hpp"
#include "reduce/dithering.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

ConversionJob bayer_dither_using(ConversionJob given, InstructionSet instruction_set, SourceRaster source,
                                 const RowFlow& flow, std::uint32_t threads) {
    const DitherLoops& loops = loops_for(instruction_set);
    const auto fill = [&loops, &flow, threads](const RgbRaster& in, const ConversionJob& job,
                                               const PreparedPalette& palette, RgbRaster& result) {
        // As for error diffusion, but with no working rows to keep.
        std::uint32_t bands = threads;
        if (threads == threads_by_size) {
            const std::uint32_t by_size = threads_for_picture(job.width, job.height, usable_cores(), false);
            // One thread by size becomes 0, which makes bayer_rows skip its chain and ask the flow
            // row by row; an explicit 1 still runs the chain, in bands of 8 rows.
            bands = by_size > 1 ? by_size : 0;
        }
        loops.bayer(in, job, palette, result, bands, flow);
    };
    return dither_with(std::move(given), instruction_set, source, fill);
}

ConversionJob bayer_dither(ConversionJob job, SourceRaster source, const RowFlow& flow) {
    return bayer_dither_using(std::move(job), best_instruction_set(), source, flow);
}

}  // namespace kromadot
