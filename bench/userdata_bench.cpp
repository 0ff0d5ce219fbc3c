// The userdata text of a 12-megapixel result, as the tool makes it after
// dithering (every pixel a palette colour), with the built-in palette.
#include <benchmark/benchmark.h>

#include "output/userdata.hpp"
#include "settings/settings.hpp"

namespace {

kromadot::ConversionJob dithered_job(std::uint32_t width, std::uint32_t height) {
    kromadot::ConversionJob job =
        kromadot::build_conversion_job(kromadot::builtin_palette_text, kromadot::builtin_kernel_text).job;
    job.width = width;
    job.height = height;
    job.result = {width, height, {}};
    job.result.bytes.reserve(std::size_t{width} * height * 3);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        state = state * 1664525u + 1013904223u;  // dithered pictures switch colours often
        const auto& c = job.palette[(state >> 16) % job.palette.size()];
        job.result.bytes.insert(job.result.bytes.end(), {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                                                         static_cast<std::uint8_t>(c.b)});
    }
    return job;
}

void userdata_text_12mp(benchmark::State& state) {
    const kromadot::ConversionJob job = dithered_job(4000, 3000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kromadot::userdata_text(job));
    }
    state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}
BENCHMARK(userdata_text_12mp)->Unit(benchmark::kMillisecond);

// The same text in pieces that go nowhere, as on the way to the Linux
// clipboard: the digits alone, without a whole text's fresh memory.
void userdata_pieces_12mp(benchmark::State& state) {
    const kromadot::ConversionJob job = dithered_job(4000, 3000);
    for (auto _ : state) {
        std::size_t total = 0;
        kromadot::write_userdata_text(job, [&total](std::string_view piece) {
            total += piece.size();
            benchmark::DoNotOptimize(piece.data());
            return true;
        });
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}
BENCHMARK(userdata_pieces_12mp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
