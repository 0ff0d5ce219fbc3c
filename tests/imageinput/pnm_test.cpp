/*
 * Feeds the Netpbm decoder hand-made pictures and checks both what it accepts and how it refuses.
 * The files that decode are returned by pnm_good_cases, which the table tests call to compare
 * samples and to cut each file short; the files that must fail are run here through check_bad.
 * That function stands between the two unnamed namespaces because another source file links to it,
 * while the helpers and tests stay local. A last test pins the memory allowance to the exact size
 * of the decoded picture.
 */
#include <gtest/gtest.h>

#include <string>

#include "imageinput/own_decoder_cases.hpp"

namespace kromadot::fixtures {
namespace {

// Turns header text into file bytes without a closing zero. A literal converts to a string_view
// only up to its first zero byte, so pixel data with zeros in it has to be added as a byte list
// through joined.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The first part is taken by value and extended, so a caller's own buffer stays as it was and a
// temporary can be moved in without a copy.
Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A plain file may lose its closing line feed and all but the first digit of
// its last number and still decode.
std::size_t plain_tail(std::uint32_t last) { return std::to_string(last).size(); }

}  // namespace

// The files that decode, for the table tests of own_decoder_tables_test.cpp.
std::vector<GoodCase> pnm_good_cases() {
    // Samples are scaled to the full range and rounded to nearest: 7 of 15 gives 7 * 255 / 15 =
    // 119, and 3 of 7 gives 109.3, so 109. A maxval above 255 scales to 65535 instead: 500 of 1000
    // gives 32767.5, so 32768, and 1 of 256 gives 255.996, so 256. The last field is the optional
    // tail: for a final "255" and line feed it is 3, as the file still decodes when it ends in
    // "2". Raw rows leave it at 0 unless bytes follow the picture; a second picture counts in
    // full.
    return {
        {"P1 plain bitmap, 1 is black", make_pnm('1', 3, 2, 1, {1, 0, 1, 0, 0, 1}), 3, 2, SampleFormat::gray8,
         {0, 255, 0, 255, 255, 0}, plain_tail(1)},
        {"P1 digits without spaces", text("P1 3 1\n010\n"), 3, 1, SampleFormat::gray8, {255, 0, 255}, 1},
        {"P4 raw bitmap with row padding", make_pnm('4', 10, 2, 1, {1, 0, 0, 0, 0, 0, 0, 1, 1, 0,  //
                                                                    0, 1, 0, 0, 0, 0, 0, 0, 0, 1}),
         10, 2, SampleFormat::gray8,
         {0, 255, 255, 255, 255, 255, 255, 0, 0, 255,  //
          255, 0, 255, 255, 255, 255, 255, 255, 255, 0}},
        {"P4 with comments", make_pnm_commented('4', 2, 1, 1, {0, 1}), 2, 1, SampleFormat::gray8, {255, 0}},
        {"P2 plain grey", make_pnm('2', 3, 1, 255, {0, 128, 255}), 3, 1, SampleFormat::gray8, {0, 128, 255},
         plain_tail(255)},
        {"P2 maxval 15 is stretched", make_pnm('2', 4, 1, 15, {0, 7, 8, 15}), 4, 1, SampleFormat::gray8,
         {0, 119, 136, 255}, plain_tail(15)},
        {"P2 with comments", make_pnm_commented('2', 2, 1, 255, {9, 200}), 2, 1, SampleFormat::gray8, {9, 200},
         plain_tail(200)},
        {"P5 raw grey", make_pnm('5', 2, 2, 255, {1, 2, 3, 255}), 2, 2, SampleFormat::gray8, {1, 2, 3, 255}},
        {"P5 maxval 1000 gives 16 bits", make_pnm('5', 3, 1, 1000, {0, 500, 1000}), 3, 1, SampleFormat::gray16,
         {0, 32768, 65535}},
        {"P5 maxval 256 is the smallest 16-bit", make_pnm('5', 2, 1, 256, {1, 256}), 2, 1, SampleFormat::gray16,
         {256, 65535}},
        {"P5 maxval 65535 kept", make_pnm('5', 3, 1, 65535, {1, 258, 65534}), 3, 1, SampleFormat::gray16,
         {1, 258, 65534}},
        {"P5 with trailing bytes", joined(make_pnm('5', 1, 1, 255, {7}), text("junk")), 1, 1, SampleFormat::gray8, {7},
         4},
        {"P6 first picture of two", joined(make_pnm('6', 1, 1, 255, {1, 2, 3}), make_pnm('6', 1, 1, 255, {9, 8, 7})), 1, 1,
         SampleFormat::rgb8, {1, 2, 3}, make_pnm('6', 1, 1, 255, {9, 8, 7}).size()},
        {"P3 plain colour", make_pnm('3', 2, 1, 255, {255, 0, 10, 1, 2, 3}), 2, 1, SampleFormat::rgb8,
         {255, 0, 10, 1, 2, 3}, plain_tail(3)},
        {"P3 plain 16-bit", make_pnm('3', 1, 1, 65535, {65535, 256, 1}), 1, 1, SampleFormat::rgb16, {65535, 256, 1},
         plain_tail(1)},
        {"P6 raw colour", make_pnm('6', 2, 1, 255, {10, 20, 30, 40, 50, 60}), 2, 1, SampleFormat::rgb8,
         {10, 20, 30, 40, 50, 60}},
        {"P6 maxval 7", make_pnm('6', 1, 1, 7, {7, 3, 0}), 1, 1, SampleFormat::rgb8, {255, 109, 0}},
        {"P6 maxval 300", make_pnm('6', 1, 1, 300, {300, 150, 1}), 1, 1, SampleFormat::rgb16, {65535, 32768, 218}},
        {"P6 with comments", make_pnm_commented('6', 1, 1, 255, {1, 2, 3}), 1, 1, SampleFormat::rgb8, {1, 2, 3}},
        {"PAM grayscale", make_pam(2, 1, 1, 255, "GRAYSCALE", {5, 250}), 2, 1, SampleFormat::gray8, {5, 250}},
        {"PAM black and white, 1 is white", make_pam(2, 1, 1, 1, "BLACKANDWHITE", {0, 1}), 2, 1, SampleFormat::gray8,
         {0, 255}},
        {"PAM black and white with alpha", make_pam(1, 1, 2, 1, "BLACKANDWHITE_ALPHA", {1, 0}), 1, 1,
         SampleFormat::gray_alpha8, {255, 0}},
        {"PAM grayscale with alpha", make_pam(1, 1, 2, 255, "GRAYSCALE_ALPHA", {200, 0}), 1, 1,
         SampleFormat::gray_alpha8, {200, 0}},
        {"PAM RGB", make_pam(1, 2, 3, 255, "RGB", {1, 2, 3, 4, 5, 6}), 1, 2, SampleFormat::rgb8, {1, 2, 3, 4, 5, 6}},
        {"PAM RGB alpha", make_pam(1, 1, 4, 255, "RGB_ALPHA", {9, 8, 7, 6}), 1, 1, SampleFormat::rgba8, {9, 8, 7, 6}},
        {"PAM RGB alpha 16-bit stretched", make_pam(1, 1, 4, 1023, "RGB_ALPHA", {1023, 0, 512, 1}), 1, 1,
         SampleFormat::rgba16, {65535, 0, 32800, 64}},
        {"PAM without tuple type, depth 3", make_pam(1, 1, 3, 255, "", {1, 2, 3}), 1, 1, SampleFormat::rgb8, {1, 2, 3}},
        {"PAM without tuple type, depth 2", make_pam(1, 1, 2, 255, "", {1, 2}), 1, 1, SampleFormat::gray_alpha8, {1, 2}},
    };
}

namespace {

// Each row pins the kind of error, and the format and unsupported_feature rows also pin the exact
// detail text, so rewording a message in the decoder means changing its row here. The truncated
// and memory_limit rows give no detail, and check_bad then compares the kind alone.
TEST(PnmDecoder, RefusesDamagedFiles) {
    using K = DecodeErrorKind;
    // Many rows sit just past a boundary: 4294967296 is one more than 32 bits hold, 65536 one more
    // than the largest maxval, and a 2 by 2 grey picture gets three of its four bytes. Leading
    // zeros must not hide a large value, hence the long digit strings. The endless PAM line has no
    // line feed, yet must fail as a format error and not as truncated, so the line length has to
    // be bounded. For the largest header, width * height * 3 no longer fits in 64 bits, so the
    // size calculation must not wrap round to a small number.
    const std::vector<BadCase> cases = {
        {"no P", text("Q6 1 1 255\n"), K::format, "no Netpbm signature"},
        {"P8", text("P8 1 1 255\n"), K::format, "no Netpbm signature"},
        {"float map", text("PF\n1 1\n-1.0\n"), K::unsupported_feature, "PFM float maps"},
        {"letter for the width", text("P6 x 1 255\n"), K::format, "expected a number for the width"},
        {"letter after the width", text("P6 3x1 255\n"), K::format, "unexpected character after the width"},
        {"width above 32 bits", text("P6 4294967296 1 255\n"), K::format, "the width is too large"},
        {"very long width", text("P5 000000000000000000000000000000000099999999999 1 255\n"), K::format,
         "the width is too large"},
        {"maxval zero", text("P5 1 1 0\n\x00"), K::format, "maxval is zero"},
        {"maxval above 65535", text("P5 1 1 65536\n\x00\x00"), K::format, "the maxval is too large"},
        {"zero width", make_pnm('5', 0, 1, 255, {}), K::format, "zero width or height"},
        {"zero height", make_pnm('4', 1, 0, 1, {}), K::format, "zero width or height"},
        {"plain sample above maxval", make_pnm('2', 2, 1, 15, {15, 16}), K::format, "sample above maxval"},
        {"plain sample with many digits", text("P2 1 1 255 0000000000000000000000000000000256"), K::format,
         "sample above maxval"},
        {"raw sample above maxval", make_pnm('5', 2, 1, 100, {100, 101}), K::format, "sample above maxval"},
        {"raw 16-bit sample above maxval", make_pnm('6', 1, 1, 1000, {1000, 1001, 0}), K::format,
         "sample above maxval"},
        {"bitmap digit 2", text("P1 2 1\n0 2\n"), K::format, "bitmap pixel is neither 0 nor 1"},
        {"letter in plain data", text("P2 2 1 255\n1 a\n"), K::format, "unexpected character in the pixel data"},
        {"raw data short", joined(text("P5 2 2 255\n"), {1, 2, 3}), K::truncated, std::nullopt},
        {"plain data short", text("P3 2 1 255\n1 2 3 4 5\n"), K::truncated, std::nullopt},
        {"header ends early", text("P6 1 1"), K::truncated, std::nullopt},
        {"P7 thumbnail", text("P7 332\n#END_OF_COMMENTS\n"), K::unsupported_feature, "P7 files that are not PAM"},
        {"PAM lacks WIDTH", text("P7\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01"), K::format,
         "PAM header lacks WIDTH"},
        {"PAM lacks MAXVAL", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\n\x01"), K::format,
         "PAM header lacks MAXVAL"},
        {"PAM depth disagrees", make_pam(1, 1, 3, 255, "GRAYSCALE", {1, 2, 3}), K::format,
         "DEPTH 3 does not match TUPLTYPE GRAYSCALE"},
        {"PAM black and white maxval 255", make_pam(1, 1, 1, 255, "BLACKANDWHITE", {1}), K::format,
         "BLACKANDWHITE needs MAXVAL 1"},
        {"PAM unknown tuple type", make_pam(1, 1, 4, 255, "CMYK", {1, 2, 3, 4}), K::unsupported_feature,
         "PAM tuple type CMYK"},
        {"PAM depth 5 without type", make_pam(1, 1, 5, 255, "", {1, 2, 3, 4, 5}), K::unsupported_feature,
         "PAM depth 5"},
        {"PAM unknown keyword", text("P7\nWIDTH 1\nCOLOR red\nENDHDR\n"), K::format,
         "unknown PAM header line COLOR"},
        {"PAM bad number", text("P7\nWIDTH 1x\nENDHDR\n"), K::format, "bad PAM WIDTH value"},
        {"PAM MAXVAL above 65535", text("P7\nMAXVAL 65536\nENDHDR\n"), K::format, "bad PAM MAXVAL value"},
        {"PAM endless line", joined(text("P7\nTUPLTYPE "), Bytes(5000, 'A')), K::format,
         "PAM header line too long"},
        {"PAM raw data short", joined(text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n"), {1, 2, 3}),
         K::truncated, std::nullopt},
        // A header that promises gigabytes fails before anything is read or
        // allocated for the pixels.
        {"gigabytes promised", text("P6 65535 65535 65535\n"), K::memory_limit, std::nullopt},
        {"largest header", text("P6 4294967295 4294967295 255\n"), K::memory_limit, std::nullopt},
        {"PAM gigabytes promised",
         text("P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"),
         K::memory_limit, std::nullopt},
    };
    // A failed ASSERT inside check_bad leaves only that call, so the remaining rows still run, and
    // the trace set there names the row that failed.
    for (const auto& c : cases) check_bad(decode_pnm, c);
}

// The limit is inclusive and counts decoded bytes: 2 pixels of 3 samples at 2 bytes each make 12,
// because maxval 1000 needs 16-bit samples.
TEST(PnmDecoder, AllowanceIsTheDecodedSize) {
    const Bytes file = make_pnm('6', 2, 1, 1000, {1, 2, 3, 4, 5, 6});  // 12 decoded bytes
    EXPECT_TRUE(decode_bytes(decode_pnm, file, Limits{12}).has_value());
    // One byte less than the picture needs must be refused, even though the file itself is
    // complete.
    auto over = decode_bytes(decode_pnm, file, Limits{11});
    ASSERT_FALSE(over.has_value());
    // The kind matters here: a decoder that failed for some other reason would also return no
    // picture.
    EXPECT_EQ(over.error().kind, DecodeErrorKind::memory_limit);
}

}  // namespace
}  // namespace kromadot::fixtures
