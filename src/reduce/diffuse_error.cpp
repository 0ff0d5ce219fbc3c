#include <algorithm>
#include <cmath>
#include <utility>

#include "reduce/band_pace.hpp"
#include "reduce/dithering.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

namespace {

// m * 2^k with an integer |m| <= 255 and |k| <= 60, and at most 1024.
bool is_short_weight(double w) {
    if (w == 0.0) return true;
    if (!(std::fabs(w) <= 1024.0)) return false;  // also infinite or NaN
    int exponent = 0;
    const double fraction = std::frexp(w, &exponent);  // w = fraction * 2^exponent, 0.5 <= |fraction| < 1
    const double m = fraction * 256.0;
    return m == std::trunc(m) && exponent - 8 >= -60 && exponent - 8 <= 60;
}

}  // namespace

DiffusionPlan plan_diffusion(const std::vector<DiffusionTap>& taps, std::uint32_t width, std::uint32_t height) {
    DiffusionPlan plan;
    // Kept as it is: doc/contract.md, 'The edge rule'.
    // Only 1 <= x <= width - 2 and 1 <= y <= height - 2 receive error.
    if (width < 3 || height < 3) return plan;
    const std::int64_t w = width;
    const std::int64_t h = height;
    plan.bounded_weights = true;
    plan.short_weights = true;
    std::int64_t lag = 0;
    for (const DiffusionTap& tap : taps) {
        // x + dx lands inside for some column exactly when 2 - w <= dx <= w - 2,
        // and likewise for rows. With at least 3 rows the picture is under
        // 2^32 / 3 pixels wide (and alike for the height), so no target can
        // wrap around 2^32 into the inside either.
        if (tap.dx < 2 - w || tap.dx > w - 2 || tap.dy < 2 - h || tap.dy > h - 2) continue;
        plan.taps.push_back(tap);
        if (!(std::fabs(tap.weight) <= 1024.0)) plan.bounded_weights = false;  // also NaN
        if (!is_short_weight(tap.weight)) plan.short_weights = false;
        // A tap links a source pixel with a target |dy| rows away. Row by row,
        // the one above is visited first; within a band the row below runs
        // `lag` columns behind per row, so the one above must stay first:
        // lag * |dy| > (column of the lower one) - (column of the upper one).
        if (tap.dy == 0) continue;  // same row: visited left to right as always
        const std::int64_t rows_apart = tap.dy > 0 ? tap.dy : -std::int64_t{tap.dy};
        if (rows_apart >= diffusion_band) continue;  // never in the same band
        const std::int64_t ahead = tap.dy > 0 ? -std::int64_t{tap.dx} : std::int64_t{tap.dx};
        if (ahead >= 0) lag = std::max(lag, ahead / rows_apart + 1);
    }
    for (const DiffusionTap& tap : plan.taps) {
        plan.lowest_dy = std::min(plan.lowest_dy, tap.dy);
        plan.highest_dy = std::max(plan.highest_dy, tap.dy);
    }
    // A lag of the whole width already visits the rows one after the other.
    plan.lag = static_cast<std::uint32_t>(std::min(lag, w));
    return plan;
}

std::uint32_t threads_for_picture(std::uint32_t width, std::uint32_t height, std::uint32_t cores,
                                  bool working_rows) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (cores < 2 || pixels < 2 * chain_thread_pixels) return 1;
    const std::uint64_t by_cores = cores == 2 ? 2 : cores - 1;
    // T threads keep T * diffusion_band + 1 working rows.
    std::uint64_t most = by_cores;
    if (working_rows) {
        const std::uint64_t by_rows = (height / chain_row_share) / diffusion_band;
        // Two threads, where the share allows fewer, still keep the peak
        // under 4 bytes a pixel while their rows are a sixteenth of the
        // picture's; on fewer rows the second thread would cost more than
        // the whole result raster.
        const bool two_fit = std::uint64_t{height} >= 16 * (2 * std::uint64_t{diffusion_band} + 1);
        if (by_rows < 2 && !two_fit) return 1;
        most = std::max<std::uint64_t>(2, std::min(by_cores, by_rows));
    }
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(pixels / chain_thread_pixels, 2, most));
}

ConversionJob diffuse_error_using(ConversionJob given, InstructionSet instruction_set, SourceRaster source,
                                  const RowFlow& flow, std::uint32_t threads) {
    const DitherLoops& loops = loops_for(instruction_set);
    const auto fill = [&loops, &flow, threads](const RgbRaster& in, const ConversionJob& job,
                                               const PreparedPalette& palette, RgbRaster& result) {
        const DiffusionPlan plan = plan_diffusion(job.taps, job.width, job.height);
        // A count chosen by size that comes to one keeps to the plain order
        // of bands (0); a count asked for runs the chain even on one thread.
        std::uint32_t chain = threads;
        if (threads == threads_by_size) {
            const std::uint32_t by_size = threads_for_picture(job.width, job.height, usable_cores());
            chain = by_size > 1 ? by_size : 0;
        }
        loops.diffuse(in, job, palette, plan, result, chain, flow);
    };
    return dither_with(std::move(given), instruction_set, source, fill);
}

ConversionJob diffuse_error(ConversionJob job, SourceRaster source, const RowFlow& flow) {
    return diffuse_error_using(std::move(job), best_instruction_set(), source, flow);
}

}  // namespace kromadot
