#include <utility>

#include "common/fatal.hpp"
#include "reduce/dithering.hpp"
#include "reduce/picture_checks.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

ConversionJob bayer_dither_using(ConversionJob job, SearchKernel kernel, SourceRaster source) {
    check_source(job.source, job.width, job.height);
    RgbRaster result;
    if (job.width != 0 && job.height != 0) {
        if (job.palette.empty()) fatal("empty palette");  // the first pixel's search
        const PreparedPalette palette = prepare_palette(job.palette, kernel);
        const bool over_source = source == SourceRaster::overwrite && source_fits_result(job);
        result = over_source ? std::exchange(job.source, RgbRaster{}) : new_result_raster(job.width, job.height);
        const RgbRaster& in = over_source ? result : job.source;
        switch (kernel) {
            case SearchKernel::portable: bayer_portable(in, job, palette, result); break;
            case SearchKernel::baseline: bayer_baseline(in, job, palette, result); break;
            case SearchKernel::avx2: bayer_avx2(in, job, palette, result); break;
        }
    } else {
        result = new_result_raster(job.width, job.height);
    }
    job.result = std::move(result);
    return job;
}

ConversionJob bayer_dither(ConversionJob job, SourceRaster source) {
    return bayer_dither_using(std::move(job), best_kernel(), source);
}

}  // namespace kromadot
