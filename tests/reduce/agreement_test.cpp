// The tool's colour search and dithering against the plain versions in
// reference_reduce.cpp, over many generated palettes, pixels and pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "reduce/dithering.hpp"
#include "reduce/palette_search.hpp"
#include "reduce/reduce.hpp"
#include "reference_reduce.hpp"
#include "test_support.hpp"

namespace kromadot {
namespace {

using testing_support::builtin_palette;
using testing_support::builtin_taps;
using testing_support::job_of;
using testing_support::Random;
using testing_support::raster_of;

constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

// Every instruction set this processor can run, the portable loops always among them.
std::vector<InstructionSet> available_instruction_sets() {
    std::vector<InstructionSet> sets;
    for (InstructionSet k : {InstructionSet::portable, InstructionSet::sse2, InstructionSet::avx2,
                              InstructionSet::avx512}) {
        if (instruction_set_available(k)) sets.push_back(k);
    }
    return sets;
}

// The portable loops are the yardstick for the vector ones: a run must never
// fall back to them where the processor has vector instructions.
TEST(Agreement, PortableLoopsAreChosenOnlyWithoutVectorInstructions) {
#if defined(__x86_64__)
    EXPECT_TRUE(instruction_set_available(InstructionSet::sse2));
    EXPECT_NE(best_instruction_set(), InstructionSet::portable);
#else
    EXPECT_EQ(best_instruction_set(), InstructionSet::portable);
#endif
    EXPECT_TRUE(instruction_set_available(InstructionSet::portable));
}

// Pixel values of the kinds the search meets: plain bytes, values pushed a
// little or far past 0 and 255 by diffused error, and anything at all.
std::int32_t pixel_channel(Random& random, int kind) {
    switch (kind) {
        case 0: return random.channel(0, 255);
        case 1: return random.between(0, 1) ? random.channel(-40, 40) : random.channel(215, 295);
        case 2: return random.channel(-300, 600);
        case 3: return random.channel(-40000, 40000);
        case 4: return random.channel(-12000, 12000);
        case 5: return static_cast<std::int32_t>(random.between(0, 1) ? 1 : -1) * random.channel(10820, 10860);
        // Around the end of the 16-bit block search, and of the 32-bit one
        // beyond it with the built-in palette (1403456) and with channels up
        // to 511 (700163).
        case 6: return static_cast<std::int32_t>(random.between(0, 1) ? 1 : -1) * random.channel(32700, 32800);
        case 7: return static_cast<std::int32_t>(random.between(0, 1) ? 1 : -1) * random.channel(1403420, 1403490);
        case 8: return static_cast<std::int32_t>(random.between(0, 1) ? 1 : -1) * random.channel(700120, 700200);
        default: return random.channel(int_min, int_max);
    }
}

PaletteColor random_pixel(Random& random) {
    const int kind = static_cast<int>(random.between(0, 9));
    return {pixel_channel(random, kind), pixel_channel(random, kind), pixel_channel(random, kind)};
}

std::vector<PaletteColor> random_palette(Random& random, std::size_t size, std::int32_t lo, std::int32_t hi) {
    std::vector<PaletteColor> palette;
    for (std::size_t i = 0; i < size; ++i) {
        if (!palette.empty() && random.between(0, 5) == 0) {
            palette.push_back(palette[static_cast<std::size_t>(random.between(0, std::int64_t(palette.size()) - 1))]);
        } else {
            palette.push_back({random.channel(lo, hi), random.channel(lo, hi), random.channel(lo, hi)});
        }
    }
    return palette;
}

// Entries placed symmetrically around the pixel and with permuted offsets, so
// that several lie at exactly the same distance and the HSV key decides.
std::vector<PaletteColor> equidistant_palette(Random& random, PaletteColor pixel) {
    std::vector<PaletteColor> palette;
    const std::int32_t a = random.channel(0, 12);
    const std::int32_t b = random.channel(0, 12);
    const std::int32_t c = random.channel(0, 12);
    const std::int32_t offsets[6][3] = {{a, b, c}, {b, c, a}, {c, a, b}, {a, c, b}, {c, b, a}, {b, a, c}};
    for (const auto& o : offsets) {
        const std::int32_t sr = random.between(0, 1) ? 1 : -1;
        const std::int32_t sg = random.between(0, 1) ? 1 : -1;
        const std::int32_t sb = random.between(0, 1) ? 1 : -1;
        palette.push_back({pixel.r + sr * o[0], pixel.g + sg * o[1], pixel.b + sb * o[2]});
        if (random.between(0, 2) == 0) {
            palette.push_back({pixel.r - sr * o[0], pixel.g - sg * o[1], pixel.b - sb * o[2]});
        }
    }
    // A farther entry or two in between, so ties are not always at the front.
    palette.insert(palette.begin() + static_cast<std::ptrdiff_t>(random.between(0, std::int64_t(palette.size()))),
                   PaletteColor{pixel.r + 40, pixel.g, pixel.b});
    return palette;
}

TEST(Agreement, NearestColorMatchesThePlainSearch) {
    Random random(2024);
    const std::vector<PaletteColor> builtin = builtin_palette();
    bool tie_breaks_seen = false;
    for (int round = 0; round < 600; ++round) {
        const int palette_kind = round % 7;
        auto sized = [&random](std::int64_t least, std::int64_t most) {
            return static_cast<std::size_t>(random.between(least, most));
        };
        std::vector<PaletteColor> palette;
        switch (palette_kind) {
            case 0: palette = builtin; break;
            case 1: palette = random_palette(random, sized(1, 40), 0, 255); break;
            case 2: palette = random_palette(random, sized(1, 5), 0, 3); break;
            case 3: palette = random_palette(random, sized(1, 9), -70000, 70000); break;
            case 4: palette = random_palette(random, sized(1, 6), int_min, int_max); break;
            case 5: palette = random_palette(random, sized(1, 40), -2400, 2400); break;
            default: palette = random_palette(random, sized(60, 300), 0, 255); break;
        }
        for (int n = 0; n < 300; ++n) {
            const PaletteColor pixel = random_pixel(random);
            const std::vector<PaletteColor> tied = n % 3 == 0 ? equidistant_palette(random, pixel) : palette;
            const std::size_t expected = reference::nearest_index(tied, pixel);
            const std::size_t got = static_cast<std::size_t>(&nearest_color(tied, pixel) - tied.data());
            ASSERT_EQ(got, expected) << "round " << round << " pixel " << ::testing::PrintToString(pixel)
                                     << " palette " << ::testing::PrintToString(tied);
            for (InstructionSet instruction_set : available_instruction_sets()) {
                const PreparedPalette prepared = prepare_palette(tied, instruction_set);
                ASSERT_EQ(nearest_index(prepared, pixel), expected)
                    << "instruction set " << static_cast<int>(instruction_set) << " round " << round << " pixel "
                    << ::testing::PrintToString(pixel);
            }
            if (reference::nearest_ties(tied, pixel) > 1) tie_breaks_seen = true;
        }
    }
    // The generator must reach the tie-break, or this test would not test it.
    EXPECT_TRUE(tie_breaks_seen);
}

std::vector<DiffusionTap> random_taps(Random& random) {
    if (random.between(0, 2) == 0) return builtin_taps();
    // Short weights (m * 2^k, |m| <= 255) and others, tame and wild.
    const double odd_weights[] = {7.0 / 16,
                                  1.0,
                                  -0.75,
                                  255.0 / 256,
                                  -3.0 / 128,
                                  1024.0,
                                  -255.0 * 0x1p-60,
                                  257.0 / 512,
                                  1025.0,
                                  1e10,
                                  -1e10,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  0.0,
                                  3.3};
    std::vector<DiffusionTap> taps;
    const auto count = random.between(0, 6);
    for (std::int64_t i = 0; i < count; ++i) {
        DiffusionTap t;
        t.dx = random.channel(-2, 2);
        t.dy = random.channel(-2, 2);
        if (random.between(0, 9) == 0) t.dx = random.between(0, 1) ? int_max : int_min;
        // Now and then a tap that reaches far up or down.
        if (random.between(0, 14) == 0) t.dy = random.channel(-70, 70);
        t.weight = random.between(0, 2) == 0 ? odd_weights[random.between(0, std::size(odd_weights) - 1)]
                                             : static_cast<double>(random.between(-1500, 1500)) / 1000.0;
        taps.push_back(t);
    }
    return taps;
}

RgbRaster random_picture(Random& random, std::uint32_t width, std::uint32_t height) {
    const int kind = static_cast<int>(random.between(0, 2));
    std::vector<PaletteColor> pixels;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            if (kind == 0) {
                pixels.push_back({random.channel(0, 255), random.channel(0, 255), random.channel(0, 255)});
            } else if (kind == 1) {
                // Near black and white, where diffusion pushes values past the ends.
                auto edge = [&random] {
                    return random.between(0, 1) ? random.channel(0, 12) : random.channel(243, 255);
                };
                pixels.push_back({edge(), edge(), edge()});
            } else {
                const auto v = static_cast<std::int32_t>((x * 255) / std::max(width, 1u));
                pixels.push_back({v, static_cast<std::int32_t>((y * 255) / height), (v + random.channel(0, 20)) % 256});
            }
        }
    }
    return raster_of(width, height, pixels);
}

TEST(Agreement, DitheringMatchesThePlainMethods) {
    Random random(77);
    const std::vector<PaletteColor> builtin = builtin_palette();
    for (int round = 0; round < 300; ++round) {
        // Now and then a tall, narrow picture, where taps can reach far.
        const bool tall = round % 10 == 9;
        const auto width = static_cast<std::uint32_t>(random.between(1, tall ? 8 : 24));
        const auto height = static_cast<std::uint32_t>(random.between(1, tall ? 100 : 24));
        std::vector<PaletteColor> palette;
        switch (round % 4) {
            case 0:
            case 1: palette = builtin; break;
            case 2: palette = random_palette(random, static_cast<std::size_t>(random.between(1, 40)), 0, 255); break;
            default: palette = random_palette(random, static_cast<std::size_t>(random.between(1, 4)), 0, 255); break;
        }
        const ConversionJob job = job_of(random_picture(random, width, height), palette, random_taps(random));
        const RgbRaster want_diffused = reference::diffuse(job);
        const RgbRaster want_ordered = reference::bayer(job);
        const ConversionJob diffused = diffuse_error(job);
        const ConversionJob ordered = bayer_dither(job);
        ASSERT_EQ(diffused.result.bytes, want_diffused.bytes) << "round " << round;
        ASSERT_EQ(ordered.result.bytes, want_ordered.bytes) << "round " << round;
        EXPECT_EQ(diffused.result.width, width);
        EXPECT_EQ(ordered.result.height, height);
        for (InstructionSet instruction_set : available_instruction_sets()) {
            ASSERT_EQ(diffuse_error_using(job, instruction_set).result.bytes, want_diffused.bytes)
                << "instruction set " << static_cast<int>(instruction_set) << " round " << round;
            ASSERT_EQ(bayer_dither_using(job, instruction_set).result.bytes, want_ordered.bytes)
                << "instruction set " << static_cast<int>(instruction_set) << " round " << round;
            // Written over the source: every pixel must be read before its place is written.
            const ConversionJob diffused_over = diffuse_error_using(job, instruction_set, SourceRaster::overwrite);
            const ConversionJob ordered_over = bayer_dither_using(job, instruction_set, SourceRaster::overwrite);
            ASSERT_EQ(diffused_over.result.bytes, want_diffused.bytes)
                << "over the source, instruction set " << static_cast<int>(instruction_set) << " round " << round;
            ASSERT_EQ(ordered_over.result.bytes, want_ordered.bytes)
                << "over the source, instruction set " << static_cast<int>(instruction_set) << " round " << round;
            EXPECT_TRUE(diffused_over.source.bytes.empty());
            EXPECT_TRUE(ordered_over.source.bytes.empty());
        }
    }
}

// Dithers `job` with `dither` over its own source, which is filled top row
// first as the flow asks for rows, as when the decoder runs ahead: a loop
// that read a row before the flow let it through would read the filler
// instead. The source stops at `last_row`: a flow that asks for more is told
// no, and must not ask again. Every row reported final must be final
// (`want`), stopped or not. The flow may be called from several threads,
// each of its two calls by one at a time: it keeps its counts under a lock.
template <class Dither>
void check_fed_run(const ConversionJob& job, const RgbRaster& want, std::uint32_t last_row, Dither dither) {
    const std::uint32_t height = job.height;
    const std::size_t row_bytes = std::size_t{job.width} * 3;
    ConversionJob arriving = job;
    std::fill(arriving.source.bytes.begin(), arriving.source.bytes.end(), std::uint8_t{0xA5});
    std::uint8_t* const rows = arriving.source.bytes.data();  // where the result goes, too
    std::mutex lock;
    std::uint32_t delivered = 0;
    std::uint32_t final_rows = 0;
    std::vector<std::uint8_t> reported;  // the final rows as they were reported
    bool stopped = false;
    RowFlow flow;
    flow.source_ready = [&](std::uint32_t n) {
        const std::lock_guard held(lock);
        EXPECT_FALSE(stopped) << "asked again after being told no";
        EXPECT_LE(n, height);
        if (n > last_row) {
            stopped = true;
            return false;
        }
        if (n > delivered) {
            std::copy_n(job.source.bytes.data() + delivered * row_bytes, (n - delivered) * row_bytes,
                        rows + delivered * row_bytes);
            delivered = n;
        }
        return true;
    };
    flow.result_ready = [&](std::uint32_t n) {
        const std::lock_guard held(lock);
        EXPECT_GT(n, final_rows);
        EXPECT_LE(n, delivered);
        reported.insert(reported.end(), rows + final_rows * row_bytes, rows + n * row_bytes);
        final_rows = n;
    };
    const ConversionJob done = dither(std::move(arriving), flow);
    ASSERT_EQ(done.result.bytes.data(), rows);
    ASSERT_TRUE(std::equal(reported.begin(), reported.end(), want.bytes.begin()));
    // Rows once reported stay as they were, a stopped run's included: the
    // text may already hold them.
    ASSERT_TRUE(std::equal(rows, rows + final_rows * row_bytes, want.bytes.begin())) << final_rows << " rows";
    if (last_row < height) {
        EXPECT_TRUE(stopped);
        EXPECT_LE(final_rows, last_row);
        return;
    }
    ASSERT_EQ(done.result.bytes, want.bytes);
    EXPECT_EQ(final_rows, height);
}

// Both methods over a source filled as the flow asks (check_fed_run); a row
// reported final must not change afterwards, and a flow that says a row will
// never come stops the loop there.
TEST(Agreement, RowsGoThroughTheFlowInOrder) {
    Random random(91);
    const std::vector<PaletteColor> builtin = builtin_palette();
    for (int round = 0; round < 120; ++round) {
        const bool tall = round % 6 == 5;
        const auto width = static_cast<std::uint32_t>(random.between(1, tall ? 8 : 40));
        const auto height = static_cast<std::uint32_t>(random.between(1, tall ? 100 : 40));
        const std::vector<PaletteColor> palette =
            round % 3 == 2 ? random_palette(random, static_cast<std::size_t>(random.between(1, 40)), 0, 255) : builtin;
        const ConversionJob job = job_of(random_picture(random, width, height), palette, random_taps(random));
        for (InstructionSet instruction_set : available_instruction_sets()) {
            for (const bool ordered : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "round " << round << ", instruction set "
                                                  << static_cast<int>(instruction_set) << (ordered ? ", Bayer" : ""));
                const RgbRaster want = ordered ? reference::bayer(job) : reference::diffuse(job);
                // Stops the source at `last_row` (never, in most rounds).
                const std::uint32_t last_row = round % 5 == 4 ? height / 2 : height;
                check_fed_run(job, want, last_row, [&](ConversionJob arriving, const RowFlow& flow) {
                    return ordered
                               ? bayer_dither_using(std::move(arriving), instruction_set, SourceRaster::overwrite, flow)
                               : diffuse_error_using(std::move(arriving), instruction_set, SourceRaster::overwrite,
                                                     flow);
                });
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// `dither` (a job, an instruction set, where the result goes, a flow and a
// thread count) against `want` on chains of 1, 2, 3 and 8 threads, with
// every vector instruction set: kept, and over a source fed row by row,
// stopped half-way in every fifth round.
template <class Dither>
void check_on_threads(const ConversionJob& job, const RgbRaster& want, int round, Random& random, Dither dither) {
    for (InstructionSet instruction_set : available_instruction_sets()) {
        if (instruction_set == InstructionSet::portable) continue;  // one thread only
        for (const std::uint32_t threads : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(::testing::Message() << "round " << round << ", " << job.width << "x" << job.height
                                              << ", instruction set " << static_cast<int>(instruction_set) << ", "
                                              << threads << " threads");
            ASSERT_EQ(dither(job, instruction_set, SourceRaster::keep, RowFlow{}, threads).result.bytes, want.bytes);
            const std::uint32_t last_row =
                round % 5 == 4 ? static_cast<std::uint32_t>(random.between(0, job.height - 1)) : job.height;
            check_fed_run(job, want, last_row, [&](ConversionJob arriving, const RowFlow& flow) {
                return dither(std::move(arriving), instruction_set, SourceRaster::overwrite, flow, threads);
            });
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// Bands visited as a chain on several threads, each band following the one
// before: the result, what the flow is told and when, and a source that
// stops half-way, all as on one thread, for chains of 1, 2, 3 and 8 threads
// (a chain of one starts no thread; 3 does not divide the bands evenly; 8
// has as many threads as the taller pictures have bands). Taps that reach
// only the same row and the next one, as the built-in ones do, with the
// reaches that set how far a band must stay behind: far to the left on the
// next row (a large lag), far to the right on the same one, back onto
// pixels already visited, and weights the fast shares cannot take; and taps
// no chain may take, asked for threads all the same. Threads race, so each
// case runs several times.
TEST(Agreement, BandsInAChainGiveTheResultOfOneThread) {
    Random random(404);
    const std::vector<PaletteColor> builtin = builtin_palette();
    const std::vector<std::vector<DiffusionTap>> tap_lists = {
        builtin_taps(),
        {{1, 0, 7.0 / 16}, {-20, 1, 3.0 / 16}, {0, 1, 5.0 / 16}, {1, 1, 1.0 / 16}},
        {{15, 0, 0.5}, {-1, 1, 0.25}, {3, 1, 0.25}},
        {{-2, 0, 0.25}, {0, 0, 0.125}, {1, 0, 0.25}, {0, 1, 0.25}},
        {{1, 0, 1e10}, {-1, 1, std::numeric_limits<double>::quiet_NaN()}, {0, 1, -0.75}, {2, 1, 3.3}},
        {{1, 0, 0.5}, {2, 0, 0.5}},  // the same row only: bands need not wait at all
        // Taps that reach two rows down or one up cannot be chained: asked
        // for threads, the bands must still give one thread's result.
        {{1, 0, 0.5}, {0, 2, 0.5}},
        {{1, 0, 7.0 / 16}, {0, 1, 5.0 / 16}, {1, -1, 4.0 / 16}},
    };
    for (int round = 0; round < 90; ++round) {
        const std::vector<DiffusionTap>& taps = tap_lists[static_cast<std::size_t>(round) % tap_lists.size()];
        const auto width = static_cast<std::uint32_t>(random.between(1, round % 3 == 0 ? 300 : 40));
        const auto height = static_cast<std::uint32_t>(random.between(9, 100));
        const std::vector<PaletteColor> palette =
            round % 4 == 3 ? random_palette(random, static_cast<std::size_t>(random.between(1, 40)), 0, 255) : builtin;
        const ConversionJob job = job_of(random_picture(random, width, height), palette, taps);
        const RgbRaster want = reference::diffuse(job);
        check_on_threads(job, want, round, random,
                         [](ConversionJob given, InstructionSet instruction_set, SourceRaster source,
                            const RowFlow& flow, std::uint32_t threads) {
                             return diffuse_error_using(std::move(given), instruction_set, source, flow, threads);
                         });
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Ordered dithering in bands on several threads: the result and what the
// flow is told, kept, fed and stopped half-way, as on one thread.
TEST(Agreement, OrderedBandsOnSeveralThreadsGiveTheResultOfOne) {
    Random random(405);
    const std::vector<PaletteColor> builtin = builtin_palette();
    for (int round = 0; round < 40; ++round) {
        const auto width = static_cast<std::uint32_t>(random.between(1, round % 3 == 0 ? 300 : 40));
        const auto height = static_cast<std::uint32_t>(random.between(1, 100));
        const std::vector<PaletteColor> palette =
            round % 4 == 3 ? random_palette(random, static_cast<std::size_t>(random.between(1, 40)), 0, 255) : builtin;
        const ConversionJob job = job_of(random_picture(random, width, height), palette, builtin_taps());
        const RgbRaster want = reference::bayer(job);
        check_on_threads(job, want, round, random,
                         [](ConversionJob given, InstructionSet instruction_set, SourceRaster source,
                            const RowFlow& flow, std::uint32_t threads) {
                             return bayer_dither_using(std::move(given), instruction_set, source, flow, threads);
                         });
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// A source wider or taller than the picture cannot take the result: it is
// kept, and the result is the same as from an exact source.
TEST(Agreement, OverwritingASourceThatDoesNotFitKeepsIt) {
    Random random(5);
    const std::vector<PaletteColor> palette = builtin_palette();
    const RgbRaster wide = random_picture(random, 9, 7);
    ConversionJob job = job_of(wide, palette, builtin_taps());
    job.width = 6;
    job.height = 5;
    ConversionJob exact = job_of(RgbRaster{}, palette, builtin_taps());
    exact.width = 6;
    exact.height = 5;
    exact.source.width = 6;
    exact.source.height = 5;
    for (std::uint32_t y = 0; y < 5; ++y) {
        const auto row = wide.bytes.begin() + std::ptrdiff_t{y} * 9 * 3;
        exact.source.bytes.insert(exact.source.bytes.end(), row, row + 6 * 3);
    }
    const ConversionJob diffused = diffuse_error(job, SourceRaster::overwrite);
    const ConversionJob ordered = bayer_dither(job, SourceRaster::overwrite);
    EXPECT_EQ(diffused.source.bytes, wide.bytes);
    EXPECT_EQ(ordered.source.bytes, wide.bytes);
    EXPECT_EQ(diffused.result.bytes, diffuse_error(exact).result.bytes);
    EXPECT_EQ(ordered.result.bytes, bayer_dither(exact).result.bytes);
}

}  // namespace
}  // namespace kromadot
