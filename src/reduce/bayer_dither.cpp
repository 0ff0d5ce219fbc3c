#include <utility>

#include "common/fatal.hpp"
#include "reduce/dithering.hpp"
#include "reduce/picture_checks.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

ConversionJob bayer_dither_using(ConversionJob job, SearchKernel kernel) {
    check_source(job.source, job.width, job.height);
    RgbRaster result;
    if (job.width != 0 && job.height != 0) {
        if (job.palette.empty()) fatal("empty palette");  // the first pixel's search
        const PreparedPalette palette = prepare_palette(job.palette, kernel);
        result = new_result_raster(job.width, job.height);
        if (kernel == SearchKernel::avx2) {
            bayer_avx2(job, palette, result);
        } else {
            bayer_baseline(job, palette, result);
        }
    } else {
        result = new_result_raster(job.width, job.height);
    }
    job.result = std::move(result);
    return job;
}

ConversionJob bayer_dither(ConversionJob job) { return bayer_dither_using(std::move(job), best_kernel()); }

}  // namespace kromadot
