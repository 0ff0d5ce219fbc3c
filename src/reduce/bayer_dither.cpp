#include <utility>

#include "reduce/dithering.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

ConversionJob bayer_dither_using(ConversionJob given, InstructionSet instruction_set, SourceRaster source,
                                 const RowFlow& flow) {
    const DitherLoops& loops = loops_for(instruction_set);
    const auto fill = [&loops, &flow](const RgbRaster& in, const ConversionJob& job, const PreparedPalette& palette,
                                      RgbRaster& result) { loops.bayer(in, job, palette, result, flow); };
    return dither_with(std::move(given), instruction_set, source, fill);
}

ConversionJob bayer_dither(ConversionJob job, SourceRaster source, const RowFlow& flow) {
    return bayer_dither_using(std::move(job), best_instruction_set(), source, flow);
}

}  // namespace kromadot
