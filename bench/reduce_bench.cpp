// Speed of the colour search and of both dithering methods on a 12-megapixel
// photograph-like picture, reported as time per pixel ("ns_per_pixel" shows
// seconds per pixel with an SI prefix, so "6.1n" means 6.1 ns). The dithering
// figures include everything the methods do: reading the source, the working
// rows, the result raster.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "reduce/reduce.hpp"
#include "settings/settings.hpp"

namespace {

using namespace kromadot;

constexpr std::uint32_t picture_width = 4000;
constexpr std::uint32_t picture_height = 3000;

// Smooth gradients (sky, shading), sensor-like noise and hard edges (objects),
// from a fixed seed so every run measures the same pixels.
RgbRaster photo_like_picture() {
    RgbRaster raster;
    raster.width = picture_width;
    raster.height = picture_height;
    raster.bytes.resize(std::size_t{picture_width} * picture_height * 3);
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    auto noise = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<int>(state % 25) - 12;
    };
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < picture_height; ++y) {
        for (std::uint32_t x = 0; x < picture_width; ++x) {
            const double fx = x;
            const double fy = y;
            double r = 128 + 100 * std::sin(fx / 700 + fy / 1100);
            double g = 128 + 90 * std::cos(fx / 500 - fy / 900);
            double b = 40 + 180 * fy / picture_height;
            // Objects with hard edges: tilted bands and a disc.
            if (((x + y / 3) / 450) % 3 == 1) {
                r = 0.6 * r + 90;
                g = 0.5 * g + 20;
                b = 0.4 * b;
            }
            const double dx = fx - 2600;
            const double dy = fy - 1300;
            if (dx * dx + dy * dy < 600.0 * 600.0) {
                r = 230 - 0.05 * dy;
                g = 200 + 0.04 * dx;
                b = 60;
            }
            const double channels[3] = {r, g, b};
            for (double c : channels) {
                const int v = static_cast<int>(c) + noise();
                raster.bytes[at++] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
    }
    return raster;
}

const RgbRaster& shared_picture() {
    static const RgbRaster picture = photo_like_picture();
    return picture;
}

ConversionJob job_for_picture() {
    ConversionJob job = build_conversion_job(builtin_palette_text, builtin_kernel_text).job;
    job.source = shared_picture();
    job.width = job.source.width;
    job.height = job.source.height;
    return job;
}

void set_pixel_counter(benchmark::State& state) {
    const double pixels = double{picture_width} * picture_height;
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
        job = diffuse_error(std::move(job));
        benchmark::DoNotOptimize(job.result.bytes.data());
    }
    set_pixel_counter(state);
}

// Error diffusion with taps other than the built-in ones, for the loops'
// other paths: none at all (each pixel on its own), two short-weight taps,
// and four taps of which one reaches 70 rows down.
void bm_diffuse_error_taps(benchmark::State& state, std::vector<DiffusionTap> taps) {
    ConversionJob job = job_for_picture();
    job.taps = std::move(taps);
    for (auto _ : state) {
        job = diffuse_error(std::move(job));
        benchmark::DoNotOptimize(job.result.bytes.data());
    }
    set_pixel_counter(state);
}

// The built-in weights, the smallest share sent 70 rows down instead of one.
std::vector<DiffusionTap> far_reaching_taps() {
    return {{1, 0, 7.0 / 16}, {-1, 1, 3.0 / 16}, {0, 1, 5.0 / 16}, {1, 70, 1.0 / 16}};
}

void bm_bayer_dither(benchmark::State& state) {
    ConversionJob job = job_for_picture();
    for (auto _ : state) {
        job = bayer_dither(std::move(job));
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
BENCHMARK(bm_bayer_dither)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
