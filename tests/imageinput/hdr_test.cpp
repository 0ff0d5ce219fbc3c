/*
 * Builds Radiance HDR files in memory and states what decode_hdr must make of them. Small helpers
 * write pixels and their expected floats side by side: unit() and numbered() give stored pixels
 * with exponent 136, halves() and numbered_values() the samples they decode to. hdr_good_cases()
 * covers flat, run-length and old-style repeat coding, header variants and the orientations of the
 * resolution line, for table tests elsewhere. The test at the end feeds files that must fail, most
 * with the exact text expected.
 */
#include <gtest/gtest.h>

#include "imageinput/own_decoder_cases.hpp"

namespace kromadot::fixtures {
namespace {

const std::vector<std::string> format_line = {"FORMAT=32-bit_rle_rgbe"};

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// With exponent 136 a mantissa m stands for m + 0.5.
Rgbe unit(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 136}; }

// Expected samples for pixels made by unit(): each mantissa plus one half.
std::vector<double> halves(std::initializer_list<int> mantissas) {
    std::vector<double> out;
    for (const int m : mantissas) out.push_back(m + 0.5);
    return out;
}

// Six distinct pixels 0-5: pixel k has mantissas 10k, 10k+1, 10k+2.
Rgbe numbered(int k) { return unit(std::uint8_t(10 * k), std::uint8_t(10 * k + 1), std::uint8_t(10 * k + 2)); }
// Lists the stored pixel expected at each output place, left to right and top down. The order {2,
// 1, 0} gives 20.5, 21.5, 22.5, then 10.5 and so on.
std::vector<double> numbered_values(std::initializer_list<int> order) {
    std::vector<double> out;
    for (const int k : order) {
        for (int c = 0; c < 3; c++) out.push_back(10 * k + c + 0.5);
    }
    return out;
}
// Stored in the order 0 to 5 for each orientation case, so what moves the pixels is the resolution
// line alone.
const Bytes six = hdr_flat({numbered(0), numbered(1), numbered(2), numbered(3), numbered(4), numbered(5)});

}  // namespace

// The files that decode, for the table tests of own_decoder_tables_test.cpp.
std::vector<GoodCase> hdr_good_cases() {
    // Two run-length scanlines of eight with runs and literal stretches.
    const std::vector<Rgbe> top = {unit(1, 1, 1), unit(1, 1, 1), unit(1, 1, 1), unit(1, 1, 1),
                                   unit(2, 3, 4), unit(5, 6, 7), unit(5, 6, 7), unit(9, 9, 9)};
    // Eight equal pixels, so that each channel can be written as one run.
    const std::vector<Rgbe> bottom(8, unit(200, 100, 0));
    std::vector<double> rle_values;
    for (const auto& p : top) rle_values.insert(rle_values.end(), {p[0] + 0.5, p[1] + 0.5, p[2] + 0.5});
    for (int i = 0; i < 8; i++) rle_values.insert(rle_values.end(), {200.5, 100.5, 0.5});

    // 300 pixels: one literal, 43 from the first repeat, and 1 * 256 from the second, whose count
    // is shifted by 8 bits because it follows another repeat.
    std::vector<double> repeated;
    for (int i = 0; i < 300; i++) repeated.insert(repeated.end(), {7.5, 8.5, 9.5});
    Bytes rgbe_magic = make_hdr(format_line, "-Y 1 +X 1", hdr_flat({unit(1, 2, 3)}));
    // Byte 2 is the first letter after the two signature signs; the eight letters go out before
    // the four of RGBE go in at the same place.
    rgbe_magic.erase(rgbe_magic.begin() + 2, rgbe_magic.begin() + 10);  // "#?RADIANCE" -> "#?"
    rgbe_magic.insert(rgbe_magic.begin() + 2, {'R', 'G', 'B', 'E'});

    // A sample is (mantissa + 0.5) * 2^(exponent - 136): with exponent 129 the mantissa 128 gives
    // 128.5 / 128 = 1.00390625. The single pixel {2, 2, 0, 136} begins like a run-length header,
    // yet width 1 is below the 8 where run-length coding starts. With -X 3 +Y 2 the first two
    // stored pixels fill the right column from the bottom up, so the top row reads 5, 3, 1.
    return {
        {"flat pixels", make_hdr(format_line, "-Y 1 +X 2", hdr_flat({unit(1, 2, 3), {0, 0, 0, 0}})), 2, 1,
         SampleFormat::rgb_float, {1.5, 2.5, 3.5, 0, 0, 0}},
        {"exponent 0 is black, mantissa 0 is not",
         make_hdr(format_line, "-Y 1 +X 2", hdr_flat({{9, 9, 9, 0}, {0, 0, 0, 136}})), 2, 1, SampleFormat::rgb_float,
         {0, 0, 0, 0.5, 0.5, 0.5}},
        {"small exponent", make_hdr(format_line, "-Y 1 +X 1", hdr_flat({{128, 64, 0, 129}})), 1, 1,
         SampleFormat::rgb_float, {1.00390625, 0.50390625, 0.00390625}},
        {"run-length scanlines",
         make_hdr(format_line, "-Y 2 +X 8", joined(hdr_rle_scanline(top), hdr_rle_scanline(bottom))), 8, 2,
         SampleFormat::rgb_float, rle_values},
        {"flat scanline of eight",
         make_hdr(format_line, "-Y 1 +X 8", hdr_flat(std::vector<Rgbe>(8, unit(3, 2, 1)))), 8, 1, SampleFormat::rgb_float,
         [] {
             std::vector<double> v;
             for (int i = 0; i < 8; i++) v.insert(v.end(), {3.5, 2.5, 1.5});
             return v;
         }()},
        {"short scanlines are always flat", make_hdr(format_line, "-Y 1 +X 1", hdr_flat({{2, 2, 0, 136}})), 1, 1,
         SampleFormat::rgb_float, {2.5, 2.5, 0.5}},
        {"old repeat pixel", make_hdr(format_line, "-Y 1 +X 5", hdr_flat({unit(1, 2, 3), {1, 1, 1, 3}, unit(4, 5, 6)})),
         5, 1, SampleFormat::rgb_float, halves({1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5, 6})},
        {"old repeats in a row shift their counts",
         make_hdr(format_line, "-Y 1 +X 300", hdr_flat({unit(7, 8, 9), {1, 1, 1, 43}, {1, 1, 1, 1}})), 300, 1,
         SampleFormat::rgb_float, repeated},
        {"header lines ignored, exposure not applied",
         make_hdr({"# made by hand", "EXPOSURE=4.0", "FORMAT=32-bit_rle_rgbe", "SOFTWARE=none"}, "-Y 1 +X 1",
                  hdr_flat({unit(1, 2, 3)})),
         1, 1, SampleFormat::rgb_float, {1.5, 2.5, 3.5}},
        {"no FORMAT line", make_hdr({}, "-Y 1 +X 1", hdr_flat({unit(1, 2, 3)})), 1, 1, SampleFormat::rgb_float,
         {1.5, 2.5, 3.5}},
        {"RGBE signature", rgbe_magic, 1, 1, SampleFormat::rgb_float, {1.5, 2.5, 3.5}},
        {"rows from the top, left to right", make_hdr(format_line, "-Y 2 +X 3", six), 3, 2, SampleFormat::rgb_float,
         numbered_values({0, 1, 2, 3, 4, 5})},
        {"rows from the bottom", make_hdr(format_line, "+Y 2 +X 3", six), 3, 2, SampleFormat::rgb_float,
         numbered_values({3, 4, 5, 0, 1, 2})},
        {"rows right to left", make_hdr(format_line, "-Y 2 -X 3", six), 3, 2, SampleFormat::rgb_float,
         numbered_values({2, 1, 0, 5, 4, 3})},
        {"columns from the left, top down", make_hdr(format_line, "+X 3 -Y 2", six), 3, 2, SampleFormat::rgb_float,
         numbered_values({0, 2, 4, 1, 3, 5})},
        {"columns from the right, bottom up", make_hdr(format_line, "-X 3 +Y 2", six), 3, 2, SampleFormat::rgb_float,
         numbered_values({5, 3, 1, 4, 2, 0})},
    };
}

namespace {

TEST(HdrDecoder, RefusesDamagedFiles) {
    using K = DecodeErrorKind;
    const Bytes one = hdr_flat({unit(1, 2, 3)});
    const std::vector<Rgbe> eight(8, unit(1, 2, 3));
    Bytes wrong_length = hdr_rle_scanline(eight);
    // A run-length scanline starts with 2, 2 and its length in two bytes, high byte first; the low
    // byte now says 9 while the resolution line says 8.
    wrong_length[3] = 9;
    const Bytes rle_head = {2, 2, 0, 8};
    // With eight samples to a channel, a count byte of 128 + 9 is a run of nine, and a run of four
    // followed by a literal of five also ends at nine. Of five repeats with count 0 the fifth
    // would stand at a shift of 32 bits without a pixel added, so they must end in an error.
    // 4294967296 is 2^32, one above the largest 32-bit number.
    const std::vector<BadCase> cases = {
        {"no signature", joined(text("RADIANCE\n\n-Y 1 +X 1\n"), one), K::format, "no Radiance signature"},
        {"other program", joined(text("#?XYZ\n\n-Y 1 +X 1\n"), one), K::format, "no Radiance signature"},
        {"XYZE", make_hdr({"FORMAT=32-bit_rle_xyze"}, "-Y 1 +X 1", one), K::unsupported_feature, "XYZE colour"},
        {"unknown FORMAT", make_hdr({"FORMAT=rgb"}, "-Y 1 +X 1", one), K::unsupported_feature, "FORMAT rgb"},
        {"resolution without signs", make_hdr(format_line, "Y 1 X 1", one), K::format, "bad resolution line"},
        {"resolution with one axis twice", make_hdr(format_line, "-Y 1 +Y 1", one), K::format,
         "bad resolution line"},
        {"resolution with extra text", make_hdr(format_line, "-Y 1 +X 1 +Z 1", one), K::format,
         "bad resolution line"},
        {"resolution number above 32 bits", make_hdr(format_line, "-Y 4294967296 +X 1", one), K::format,
         "bad resolution line"},
        {"zero height", make_hdr(format_line, "-Y 0 +X 1", one), K::format, "zero width or height"},
        {"scanline length mismatch", make_hdr(format_line, "-Y 1 +X 8", wrong_length), K::format,
         "scanline length mismatch"},
        {"run past the scanline", make_hdr(format_line, "-Y 1 +X 8", joined(rle_head, {128 + 9, 1})), K::format,
         "run-length packet crosses the end of the scanline"},
        {"literal past the scanline",
         make_hdr(format_line, "-Y 1 +X 8", joined(rle_head, {128 + 4, 1, 5, 1, 2, 3, 4, 5})), K::format,
         "run-length packet crosses the end of the scanline"},
        {"empty packet", make_hdr(format_line, "-Y 1 +X 8", joined(rle_head, {0})), K::format,
         "empty run-length packet"},
        {"repeat first", make_hdr(format_line, "-Y 1 +X 2", hdr_flat({{1, 1, 1, 1}, unit(1, 2, 3)})), K::format,
         "repeat without a previous pixel"},
        {"repeat past the scanline", make_hdr(format_line, "-Y 1 +X 3", hdr_flat({unit(1, 2, 3), {1, 1, 1, 3}})),
         K::format, "run-length packet crosses the end of the scanline"},
        {"endless repeats", make_hdr(format_line, "-Y 1 +X 2", hdr_flat({unit(1, 2, 3), {1, 1, 1, 0}, {1, 1, 1, 0},
                                                                        {1, 1, 1, 0}, {1, 1, 1, 0}, {1, 1, 1, 0}})),
         K::format, "run-length packet crosses the end of the scanline"},
        {"flat pixels short", make_hdr(format_line, "-Y 2 +X 1", one), K::truncated, std::nullopt},
        {"run-length data short", make_hdr(format_line, "-Y 1 +X 8", joined(rle_head, {128 + 8, 1})),
         K::truncated, std::nullopt},
        {"header never ends", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n"), K::truncated, std::nullopt},
        {"gigabytes promised", make_hdr(format_line, "-Y 100000 +X 100000", one), K::memory_limit, std::nullopt},
        // 480 MB of floats fit in the allowance, but a 160 MB scanline does
        // not fit beside them.
        {"scanline too long for what is left", make_hdr(format_line, "-Y 1 +X 40000000", one), K::memory_limit,
         std::nullopt},
    };
    for (const auto& c : cases) check_bad(decode_hdr, c);
}

}  // namespace
}  // namespace kromadot::fixtures
