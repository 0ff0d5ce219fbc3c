#include "output/userdata.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kromadot {
namespace {

// 32 distinct colours, none of them equally near to a pixel by accident.
std::vector<PaletteColor> distinct_palette(std::size_t size) {
    std::vector<PaletteColor> palette;
    for (std::size_t i = 0; i < size; ++i) {
        const auto v = static_cast<std::int32_t>(i);
        // Red and green repeat only after 256 entries, because 7 and 13 are odd. Blue then gets an
        // extra 50 to keep them apart: entry 0 is (0, 40, 0) and entry 256 is (0, 40, 50).
        palette.push_back({(v * 7) % 256, (v * 13 + 40) % 256, (v / 256 * 50 + v * 3) % 256});
    }
    return palette;
}

// The pixel count is not compared with width times height, so callers must supply matching data.
// Components are expected in 0 to 255, as the casts keep only the low eight bits.
RgbRaster raster_of(std::uint32_t width, std::uint32_t height, const std::vector<PaletteColor>& pixels) {
    RgbRaster raster{width, height, {}};
    for (const PaletteColor& p : pixels) {
        raster.bytes.push_back(static_cast<std::uint8_t>(p.r));
        raster.bytes.push_back(static_cast<std::uint8_t>(p.g));
        raster.bytes.push_back(static_cast<std::uint8_t>(p.b));
    }
    return raster;
}

// The job's dimensions are passed separately from the raster's, which lets tests make the two
// disagree.
ConversionJob job_of(std::vector<PaletteColor> palette, RgbRaster result, std::uint32_t width, std::uint32_t height) {
    ConversionJob job;
    job.palette = std::move(palette);
    job.result = std::move(result);
    job.width = width;
    job.height = height;
    return job;
}

struct TextCase {
    const char* name;
    ConversionJob job;
    std::string expected;
};

// GoogleTest finds this through argument-dependent lookup and prints the case name instead of the
// object's raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

std::vector<TextCase> text_cases() {
    const auto p32 = distinct_palette(32);
    const auto p300 = distinct_palette(300);
    std::vector<TextCase> cases;
    // Index 17 is 11 in hex, so the two pixels give 00 and 11.
    cases.push_back({"two_by_one", job_of(p32, raster_of(2, 1, {p32[0], p32[17]}), 2, 1),
                     "userdata(\"u8\", 2, 1, \"0011\")"});
    cases.push_back({"rows_follow_without_break_lower_case_hex",
                     job_of(p32, raster_of(2, 2, {p32[0], p32[17], p32[26], p32[31]}), 2, 2),
                     "userdata(\"u8\", 2, 2, \"00111a1f\")"});
    // With one entry there is nothing to choose between, however far the pixel is from it.
    cases.push_back({"one_entry_palette_gives_00_for_any_colour",
                     job_of({{200, 10, 10}}, raster_of(3, 1, {{0, 0, 0}, {255, 255, 255}, {200, 10, 10}}), 3, 1),
                     "userdata(\"u8\", 3, 1, \"000000\")"});
    cases.push_back({"duplicate_colour_takes_the_lower_index",
                     job_of({{1, 1, 1}, {9, 9, 9}, {50, 60, 70}, {9, 9, 9}}, raster_of(2, 1, {{9, 9, 9}, {50, 60, 70}}),
                            2, 1),
                     "userdata(\"u8\", 2, 1, \"0102\")"});
    // Red 150 is 50 away from entries 1 and 2 and gives 01; red 50 is 50 away from entries 0 and 1
    // and gives 00.
    cases.push_back({"equidistant_colour_takes_the_lower_index",
                     job_of({{0, 0, 0}, {100, 0, 0}, {200, 0, 0}}, raster_of(2, 1, {{150, 0, 0}, {50, 0, 0}}), 2, 1),
                     "userdata(\"u8\", 2, 1, \"0100\")"});
    // The first pixel has squared distance 525 to entry 1, against 31525 to entry 0 and 49025 to
    // entry 2.
    cases.push_back({"colour_outside_the_palette_takes_the_nearest",
                     job_of({{0, 0, 0}, {100, 100, 100}, {250, 0, 0}}, raster_of(3, 1, {{90, 95, 120}, {240, 10, 0}, {3, 0, 1}}),
                            3, 1),
                     "userdata(\"u8\", 3, 1, \"010200\")"});
    // With a pixel to convert, an empty palette is fatal, as the last test shows; with no pixels
    // it must not matter.
    cases.push_back({"no_rows_reads_neither_raster_nor_palette", job_of({}, RgbRaster{}, 3, 0),
                     "userdata(\"u8\", 3, 0, \"\")"});
    cases.push_back({"no_columns_reads_neither_raster_nor_palette", job_of({}, RgbRaster{}, 0, 5),
                     "userdata(\"u8\", 0, 5, \"\")"});
    // Two digits are a minimum, not a fixed width: the groups here are 05, 100, 12b and ff.
    cases.push_back({"index_256_and_up_is_not_cut",
                     job_of(p300, raster_of(4, 1, {p300[5], p300[256], p300[299], p300[255]}), 4, 1),
                     "userdata(\"u8\", 4, 1, \"0510012bff\")"});
    {
        // The raster's own width is the row stride: only its left column is read.
        RgbRaster wide = raster_of(2, 2, {p32[3], p32[30], p32[4], p32[29]});
        // Using the job's width as the stride would read the second pixel, index 30, and give
        // 031e.
        cases.push_back({"raster_width_is_the_row_stride", job_of(p32, std::move(wide), 1, 2),
                         "userdata(\"u8\", 1, 2, \"0304\")"});
    }
    // Distances wrap in signed 32 bits: (1 - 65536)^2 reads as -131071, so
    // the far entry beats the exact match.
    cases.push_back({"distance_wraps_in_signed_32_bits",
                     job_of({{1, 0, 0}, {65536, 0, 0}}, raster_of(1, 1, {{1, 0, 0}}), 1, 1),
                     "userdata(\"u8\", 1, 1, \"01\")"});
    return cases;
}

class UserdataText : public ::testing::TestWithParam<TextCase> {};

TEST_P(UserdataText, IsExactlyTheExpectedLine) { EXPECT_EQ(userdata_text(GetParam().job), GetParam().expected); }

// The case name becomes part of the test name, so it has to be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UserdataText, ::testing::ValuesIn(text_cases()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The plain definition: linear scan, strictly smaller wins, wrapping distance.
std::string reference_text(const ConversionJob& job) {
    std::string digits;
    for (std::uint32_t y = 0; y < job.height; ++y) {
        for (std::uint32_t x = 0; x < job.width; ++x) {
            // Rows are stepped by the raster's width, which may exceed the job's, and each pixel
            // takes three bytes.
            const std::uint8_t* p = &job.result.bytes[(std::size_t{y} * job.result.width + x) * 3];
            std::uint64_t best = 0;
            std::int64_t best_d = 0;
            for (std::size_t i = 0; i < job.palette.size(); ++i) {
                const std::int64_t dr = p[0] - std::int64_t{job.palette[i].r};
                const std::int64_t dg = p[1] - std::int64_t{job.palette[i].g};
                const std::int64_t db = p[2] - std::int64_t{job.palette[i].b};
                // The sum is formed in 64 bits and then cut to its low 32, read as signed. For
                // components from 0 to 255 the largest distance is 195075, so nothing wraps in the
                // generated jobs.
                const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(dr * dr + dg * dg + db * db));
                // The first entry is taken unconditionally, because the initial distance of 0
                // would reject every positive one. The strict comparison leaves ties with the
                // lower index.
                if (i == 0 || d < best_d) best = i, best_d = d;
            }
            // Sixteen hex digits and the terminator fit, which covers any 64-bit index.
            char group[24];
            std::snprintf(group, sizeof group, "%02llx", static_cast<unsigned long long>(best));
            digits += group;
        }
    }
    return "userdata(\"u8\", " + std::to_string(job.width) + ", " + std::to_string(job.height) + ", \"" + digits + "\")";
}

TEST(UserdataTextMatchesPlainScan, OnGeneratedRastersAndPalettes) {
    // The fixed seed gives the same jobs on every run, so a failure can be repeated.
    std::mt19937 random(20240607);
    const auto byte = [&random] { return static_cast<std::int32_t>(random() % 256); };
    struct Size {
        std::uint32_t width, height;
    };
    // The larger sizes take several pieces, and rows that run across a piece's end.
    // Pixels that are not palette colours come often (every fifth), or
    // seldom, between long runs of colours that are written eight at a time.
    for (const Size size : {Size{37, 23}, Size{211, 181}, Size{70001, 1}}) {
        // 256 is the largest palette whose indices all fit two digits; 300 mixes groups of two and
        // three.
        for (const std::size_t palette_size : {2u, 5u, 32u, 256u, 300u}) {
            for (const std::uint32_t other_every : {5u, 97u}) {
                std::vector<PaletteColor> palette;
                // Entry 4 copies entry 2 and entry 8 copies entry 4, so all three share a colour
                // and a match must never be written as 04 or 08.
                for (std::size_t i = 0; i < palette_size; ++i) {
                    // Every fourth entry repeats an earlier one.
                    palette.push_back(i >= 4 && i % 4 == 0 ? palette[i / 2] : PaletteColor{byte(), byte(), byte()});
                }
                std::vector<PaletteColor> pixels;
                for (std::uint32_t i = 0; i < size.width * size.height; ++i) {
                    // Mostly palette colours, as dithering leaves them; some not.
                    pixels.push_back(i % other_every == 0 ? PaletteColor{byte(), byte(), byte()}
                                                          : palette[random() % palette_size]);
                }
                const ConversionJob job =
                    job_of(palette, raster_of(size.width, size.height, pixels), size.width, size.height);
                const std::string expected = reference_text(job);
                const std::string where = std::to_string(size.width) + "x" + std::to_string(size.height) +
                                          ", palette of " + std::to_string(palette_size) + ", other colours every " +
                                          std::to_string(other_every);
                EXPECT_EQ(userdata_text(job), expected) << where;
                // The size has to count three-digit groups too, so it depends on the chosen
                // indices and not just on the pixel count.
                EXPECT_EQ(userdata_text_size(job), expected.size()) << where;

                std::string joined;
                std::size_t largest_piece = 0;
                // Returning true asks for the next piece; the joined pieces must equal the whole
                // text, header and closing quote included.
                write_userdata_text(job, [&](std::string_view piece) {
                    joined.append(piece);
                    largest_piece = std::max(largest_piece, piece.size());
                    return true;
                });
                EXPECT_EQ(joined, expected) << where;
                EXPECT_LE(largest_piece, std::size_t{64 * 1024}) << where;

                // A sink that wants no more after the first piece gets no more.
                int pieces_after_no = 0;
                bool said_no = false;
                // The first call only sets the flag, so the counter rises just for calls made
                // after the refusal.
                write_userdata_text(job, [&](std::string_view) {
                    if (said_no) ++pieces_after_no;
                    said_no = true;
                    return false;
                });
                EXPECT_EQ(pieces_after_no, 0) << where;
            }
        }
    }
}

// The text's vector blocks look up eight pixels at once in the exact
// colours' table, reading each slot's two digits and the two after them:
// every slot, the last one included, must be readable that way, and no
// block may load pixels past the raster's end. Each entry
// of many palettes fills a block of its own, so every occupied slot is
// gathered. Valgrind runs this case too (it sees the gathers'
// reads, which AddressSanitizer does not).
TEST(UserdataTextBlocks, ReadEveryEntryOfTheirTable) {
    std::mt19937 random(7);
    const auto byte = [&random] { return static_cast<std::int32_t>(random() % 256); };
    for (int round = 0; round < 200; ++round) {
        const std::size_t palette_size = 2 + static_cast<std::size_t>(random() % (round % 4 == 3 ? 255 : 40));
        std::vector<PaletteColor> palette;
        for (std::size_t i = 0; i < palette_size; ++i) palette.push_back({byte(), byte(), byte()});
        std::vector<PaletteColor> pixels;
        for (const PaletteColor& entry : palette) pixels.insert(pixels.end(), 8, entry);
        // A tail of 0 to 9 more pixels moves the raster's end against the
        // last block, which must not load past it.
        pixels.insert(pixels.end(), static_cast<std::size_t>(round % 10), palette[0]);
        const auto width = static_cast<std::uint32_t>(pixels.size());
        // Exactly the raster's bytes, nothing spare behind them.
        RgbRaster raster = raster_of(width, 1, pixels);
        PixelBytes exact(raster.bytes.size());
        std::copy(raster.bytes.begin(), raster.bytes.end(), exact.begin());
        raster.bytes = std::move(exact);
        const ConversionJob job = job_of(palette, std::move(raster), width, 1);
        ASSERT_EQ(userdata_text(job), reference_text(job)) << "round " << round;
    }
}

// The message is a pattern searched for in the standard error output of the ending process.
struct FatalCase {
    const char* name;
    ConversionJob job;
    const char* message;
};

TEST(UserdataTextFatal, BrokenJobsEndTheProcess) {
    const auto p4 = distinct_palette(4);
    // The short buffer holds 11 bytes where 2 by 2 pixels need 12. The narrower and lower rasters
    // hold as many pixels as their jobs ask for, so a check on the total alone would miss them.
    FatalCase cases[] = {
        {"empty palette", job_of({}, raster_of(1, 1, {{1, 2, 3}}), 1, 1), "palette is empty"},
        {"empty raster", job_of(p4, RgbRaster{}, 2, 2), "outside the result raster"},
        {"short buffer", job_of(p4, RgbRaster{2, 2, PixelBytes(11)}, 2, 2), "too short"},
        {"narrower raster", job_of(p4, raster_of(1, 2, {p4[0], p4[1]}), 2, 1), "larger than its result raster"},
        {"lower raster", job_of(p4, raster_of(2, 1, {p4[0], p4[1]}), 1, 2), "larger than its result raster"},
    };
    for (const FatalCase& c : cases) {
        // The call runs in a child process, so the loop carries on after each exit. Both the exit
        // code and the message must match.
        EXPECT_EXIT(static_cast<void>(userdata_text(c.job)), ::testing::ExitedWithCode(101), c.message) << c.name;
    }
}

}  // namespace
}  // namespace kromadot
