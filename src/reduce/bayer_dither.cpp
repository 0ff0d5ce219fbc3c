#include <utility>

#include "common/fatal.hpp"
#include "reduce/dithering.hpp"
#include "reduce/picture_checks.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

ConversionJob bayer_dither_using(ConversionJob job, InstructionSet instruction_set, SourceRaster source) {
    check_source(job.source, job.width, job.height);
    RgbRaster result;
    if (job.width != 0 && job.height != 0) {
        if (job.palette.empty()) fatal("empty palette");  // the first pixel's search
        const PreparedPalette palette = prepare_palette(job.palette, instruction_set);
        const bool over_source = source == SourceRaster::overwrite && source_fits_result(job);
        result = over_source ? std::exchange(job.source, RgbRaster{}) : new_result_raster(job.width, job.height);
        const RgbRaster& in = over_source ? result : job.source;
        switch (instruction_set) {
            case InstructionSet::portable: bayer_portable(in, job, palette, result); break;
            case InstructionSet::sse2: bayer_sse2(in, job, palette, result); break;
            case InstructionSet::avx2: bayer_avx2(in, job, palette, result); break;
        }
    } else {
        result = new_result_raster(job.width, job.height);
    }
    job.result = std::move(result);
    return job;
}

ConversionJob bayer_dither(ConversionJob job, SourceRaster source) {
    return bayer_dither_using(std::move(job), best_instruction_set(), source);
}

}  // namespace kromadot
