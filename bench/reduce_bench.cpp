// Speed of the colour search and of both dithering methods on a 12-megapixel
// photograph-like picture, and of error diffusion on each kind of picture of
// bench_pictures.hpp at 12 and 48 megapixels, reported as time per pixel ("ns_per_pixel" shows
// seconds per pixel with an SI prefix, so "6.1n" means 6.1 ns). The dithering
// figures include everything the methods do: reading the source, the working
// rows, the result raster.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "bench_pictures.hpp"
#include "reduce/dithering.hpp"
#include "reduce/palette_search.hpp"
#include "reduce/reduce.hpp"
#include "settings/settings.hpp"

namespace {

using namespace kromadot;

constexpr std::uint32_t picture_width = 4000;
constexpr std::uint32_t picture_height = 3000;

// The picture a benchmark converts. Only the latest one is kept: a
// 48-megapixel picture is 144 MB, and benchmarks of one picture run in a row.
const RgbRaster& shared_picture(bench::PictureKind kind = bench::PictureKind::photo_like,
                                std::uint32_t width = picture_width, std::uint32_t height = picture_height) {
    static bench::PictureKind kept_kind{};
    static RgbRaster kept;
    if (kept.width != width || kept.height != height || kept_kind != kind) {
        kept = RgbRaster{};
        kept = bench::bench_picture(kind, width, height);
        kept_kind = kind;
    }
    return kept;
}

ConversionJob job_for_picture(const RgbRaster& picture = shared_picture()) {
    ConversionJob job = build_conversion_job(builtin_palette_text, builtin_kernel_text).job;
    job.source = picture;
    job.width = job.source.width;
    job.height = job.source.height;
    return job;
}

void set_pixel_counter(benchmark::State& state, double pixels = double{picture_width} * picture_height) {
    state.counters["ns_per_pixel"] =
        benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void bm_nearest_color(benchmark::State& state) {
    const ConversionJob job = job_for_picture();
    const auto& bytes = job.source.bytes;
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            const PaletteColor& c = nearest_color(job.palette, {bytes[i], bytes[i + 1], bytes[i + 2]});
            sum += &c - job.palette.data();
        }
        benchmark::DoNotOptimize(sum);
    }
    set_pixel_counter(state);
}

void bm_diffuse_error(benchmark::State& state) {
    ConversionJob job = job_for_picture();
    for (auto _ : state) {
        // The source passes through unchanged, so every round starts alike.
        // One thread: this is the measure of the pixel loops themselves.
        job = diffuse_error_using(std::move(job), best_instruction_set(), SourceRaster::keep, {}, 1);
        benchmark::DoNotOptimize(job.result.bytes.data());
    }
    set_pixel_counter(state);
}

// The built-in settings on each kind of picture at 12 and 48 megapixels:
// smooth areas and grain reach other palette entries, and other parts of the
// search, than coarse noise does. The third argument is the number of
// threads in the chain of bands; these figures are wall-clock time, so that
// more threads show what they buy.
void bm_diffuse_error_kind(benchmark::State& state, bench::PictureKind kind) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    const auto threads = static_cast<std::uint32_t>(state.range(2));
    ConversionJob job = job_for_picture(shared_picture(kind, width, height));
    for (auto _ : state) {
        job = diffuse_error_using(std::move(job), best_instruction_set(), SourceRaster::keep, {}, threads);
        benchmark::DoNotOptimize(job.result.bytes.data());
    }
    set_pixel_counter(state, static_cast<double>(width) * height);
}

// Error diffusion with taps other than the built-in ones, for the loops'
// other paths: none at all (each pixel on its own), two short-weight taps,
// and four taps of which one reaches 70 rows down.
void bm_diffuse_error_taps(benchmark::State& state, std::vector<DiffusionTap> taps) {
    ConversionJob job = job_for_picture();
    job.taps = std::move(taps);
    for (auto _ : state) {
        job = diffuse_error_using(std::move(job), best_instruction_set(), SourceRaster::keep, {}, 1);
        benchmark::DoNotOptimize(job.result.bytes.data());
    }
    set_pixel_counter(state);
}

// The built-in weights, the smallest share sent 70 rows down instead of one.
std::vector<DiffusionTap> far_reaching_taps() {
    return {{1, 0, 7.0 / 16}, {-1, 1, 3.0 / 16}, {0, 1, 5.0 / 16}, {1, 70, 1.0 / 16}};
}

// Ordered dithering, the argument being the number of threads; wall-clock
// time, as for bm_diffuse_error_kind.
void bm_bayer_dither(benchmark::State& state) {
    ConversionJob job = job_for_picture();
    const auto threads = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        job = bayer_dither_using(std::move(job), best_instruction_set(), SourceRaster::keep, {}, threads);
        benchmark::DoNotOptimize(job.result.bytes.data());
    }
    set_pixel_counter(state);
}

BENCHMARK(bm_nearest_color)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_diffuse_error)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_diffuse_error_taps, no_taps, std::vector<DiffusionTap>{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_diffuse_error_taps, two_taps, std::vector<DiffusionTap>{{1, 0, 0.5}, {0, 1, 0.5}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_diffuse_error_taps, far_reaching, far_reaching_taps())->Unit(benchmark::kMillisecond);
BENCHMARK(bm_bayer_dither)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_diffuse_error_kind, photo_like, bench::PictureKind::photo_like)
    ->ArgsProduct({{4000}, {3000}, {1, 2, 4, 8}})
    ->ArgsProduct({{8000}, {6000}, {1, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_diffuse_error_kind, smooth, bench::PictureKind::smooth)
    ->ArgsProduct({{4000}, {3000}, {1, 2, 4, 8}})
    ->ArgsProduct({{8000}, {6000}, {1, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_diffuse_error_kind, grainy, bench::PictureKind::grainy)
    ->ArgsProduct({{4000}, {3000}, {1, 2, 4, 8}})
    ->ArgsProduct({{8000}, {6000}, {1, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
