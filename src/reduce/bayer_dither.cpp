/*
 * Runs ordered dithering with the loop built for one instruction set: bayer_dither takes the best
 * set, bayer_dither_using the one it is given, and the job goes to dither_with with a fill that
 * calls the matching loop.
 */
#include <utility>

#include "reduce/dithering.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

ConversionJob bayer_dither_using(ConversionJob given, InstructionSet instruction_set, SourceRaster source,
                                 const RowFlow& flow) {
    // Needs no plan or thread choice, unlike error diffusion: a pixel's offset depends only on its
    // position.
    const auto fill = [instruction_set, &flow](const RgbRaster& in, const ConversionJob& job,
                                               const PreparedPalette& palette, RgbRaster& result) {
        switch (instruction_set) {
            case InstructionSet::portable: bayer_portable(in, job, palette, result, flow); break;
            case InstructionSet::sse2: bayer_sse2(in, job, palette, result, flow); break;
            case InstructionSet::avx2: bayer_avx2(in, job, palette, result, flow); break;
            case InstructionSet::avx512: bayer_avx512(in, job, palette, result, flow); break;
        }
    };
    // The set passed here must be the one fill switches on.
    return dither_with(std::move(given), instruction_set, source, fill);
}

ConversionJob bayer_dither(ConversionJob job, SourceRaster source, const RowFlow& flow) {
    return bayer_dither_using(std::move(job), best_instruction_set(), source, flow);
}

}  // namespace kromadot
