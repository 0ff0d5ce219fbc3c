/*
 * Builds icon files in memory and states what decode_ico must make of them. icon_bitmap() makes
 * the headerless bitmap an icon stores, entry() pairs it with a directory size and depth, and
 * make_ico puts the entries into a file. The good cases cover how alpha comes from the mask or the
 * pixels and which directory entry is chosen. The tests cover entries that hold a PNG and files
 * that must be refused.
 */
#include <gtest/gtest.h>

#include "imageinput/own_decoder_cases.hpp"

namespace kromadot::fixtures {
namespace {

// An icon bitmap: colour rows and AND-mask rows, both bottom row first; the
// stored height counts both.
Bytes icon_bitmap(std::int32_t width, std::int32_t height, std::uint16_t bpp, const Bytes& colour, const Bytes& mask,
                  Bytes palette = {}) {
    BmpLayout layout;
    layout.width = width;
    layout.height = 2 * height;
    layout.bpp = bpp;
    // A palette entry takes 4 bytes, so the eight bytes of the palette case count as two colours.
    layout.colors_used = static_cast<std::uint32_t>(palette.size() / 4);
    layout.palette = std::move(palette);
    layout.pixels = colour;
    layout.pixels.insert(layout.pixels.end(), mask.begin(), mask.end());
    return make_dib(layout);
}

// A 1x1 32-bit icon bitmap of one colour.
Bytes one_pixel(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    // Stored blue first; the mask bit 0 and the alpha 255 both say opaque.
    return icon_bitmap(1, 1, 32, {blue, green, red, 255}, bmp_rows({{0}}));
}

// The directory's size and depth are given apart from the bitmap's own, so a case can make them
// disagree: the choice of entry goes by these, the decoded size by the data.
IcoEntry entry(std::uint8_t width, std::uint8_t height, std::uint16_t bpp, Bytes data) {
    return IcoEntry{width, height, bpp, std::move(data)};
}

}  // namespace

// The files that decode, for the table tests of own_decoder_tables_test.cpp.
std::vector<GoodCase> ico_good_cases() {
    const Bytes rgb_2x2 = bmp_rows({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
    // A set bit means transparent, with the first pixel in the high bit. The first row here is the
    // bottom one: 0x80 clears its first pixel, and 0x40 clears the second pixel of the top row.
    const Bytes mask_2x2 = bmp_rows({{0x80}, {0x40}});
    // 32x32 and 16x64 both cover 1024, so depth decides and then the earlier place: the third
    // entry wins. A directory size of 0 stands for 256, whose area of 65536 beats 255 * 255 =
    // 65025.
    return {
        {"24-bit bitmap with its mask",
         make_ico({entry(2, 2, 24, icon_bitmap(2, 2, 24, rgb_2x2, mask_2x2))}), 2, 2, SampleFormat::rgba8,
         {9, 8, 7, 255, 12, 11, 10, 0, 3, 2, 1, 0, 6, 5, 4, 255}},
        {"32-bit alpha wins over the mask",
         make_ico({entry(1, 1, 32, icon_bitmap(1, 1, 32, {1, 2, 3, 77}, bmp_rows({{0x80}})))}), 1, 1,
         SampleFormat::rgba8, {3, 2, 1, 77}},
        {"32-bit with zero alpha uses the mask",
         make_ico({entry(2, 1, 32, icon_bitmap(2, 1, 32, {1, 2, 3, 0, 4, 5, 6, 0}, bmp_rows({{0x40}})))}), 2, 1,
         SampleFormat::rgba8, {3, 2, 1, 255, 6, 5, 4, 0}},
        {"8-bit palette",
         make_ico({entry(1, 1, 8,
                         icon_bitmap(1, 1, 8, bmp_rows({{1}}), bmp_rows({{0}}), {10, 20, 30, 0, 40, 50, 60, 0}))}),
         1, 1, SampleFormat::rgba8, {60, 50, 40, 255}},
        {"largest area, then depth, first of equals",
         make_ico({entry(16, 16, 32, one_pixel(1, 1, 1)), entry(32, 32, 8, one_pixel(2, 2, 2)),
                   entry(32, 32, 32, one_pixel(3, 3, 3)), entry(32, 32, 32, one_pixel(4, 4, 4)),
                   entry(16, 64, 32, one_pixel(5, 5, 5))}),
         1, 1, SampleFormat::rgba8, {3, 3, 3, 255}, 2 * one_pixel(5, 5, 5).size()},  // the last two entries are not read
        {"zero in the directory means 256",
         make_ico({entry(255, 255, 32, one_pixel(1, 1, 1)), entry(0, 0, 32, one_pixel(2, 2, 2))}), 1, 1,
         SampleFormat::rgba8, {2, 2, 2, 255}},
    };
}

namespace {

TEST(IcoDecoder, HandsPngEntriesToThePngDecoder) {
    const Bytes png = make_png_rgba(2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    // Checked first, so that a failing PNG decoder is not taken for a failing icon decoder.
    ASSERT_TRUE(decode_bytes(decode_png, png).has_value()) << "the PNG decoder fails on a valid PNG";
    check_good(decode_ico, {"PNG entry", make_ico({entry(16, 16, 32, one_pixel(9, 9, 9)), entry(0, 0, 32, png)}),
                            2, 1, SampleFormat::rgba8, {1, 2, 3, 4, 5, 6, 7, 8}});
}

TEST(IcoDecoder, RefusesDamagedFiles) {
    using K = DecodeErrorKind;
    Bytes reserved = make_ico({entry(1, 1, 32, one_pixel(1, 2, 3))});
    reserved[0] = 1;
    Bytes wrong_type = make_ico({entry(1, 1, 32, one_pixel(1, 2, 3))});
    // Bytes 2 and 3 hold the type, where 1 is an icon and 2 a cursor.
    wrong_type[2] = 3;
    Bytes past_end = make_ico({entry(1, 1, 32, one_pixel(1, 2, 3))});
    // The directory starts after 6 bytes, and an entry keeps its data offset at its byte 12.
    past_end[6 + 12] = 200;  // the entry's offset
    BmpLayout top_down;
    top_down.width = 1;
    // A negative height marks a top-down bitmap. Its size is an even 2, so the sign alone must get
    // it refused.
    top_down.height = -2;
    top_down.pixels = bmp_rows({{1, 2, 3}, {0}});
    BmpLayout odd = top_down;
    odd.height = 3;
    BmpLayout run_length = top_down;
    run_length.height = 2;
    run_length.bpp = 8;
    run_length.compression = 1;
    run_length.palette = {1, 2, 3, 0};
    run_length.colors_used = 1;
    BmpLayout huge = top_down;
    huge.width = 100000;
    // Half of the stored height is the picture's, so this promises 100000 x 100000 pixels.
    huge.height = 200000;
    const std::vector<BadCase> cases = {
        {"reserved field set", reserved, K::format, "not an icon file"},
        {"unknown type", wrong_type, K::format, "not an icon file"},
        {"empty directory", make_ico({}), K::format, "no pictures in the icon"},
        {"entry past the end", past_end, K::truncated, std::nullopt},
        {"top-down bitmap", make_ico({entry(1, 1, 24, make_dib(top_down))}), K::format,
         "icon height is not twice the picture's"},
        {"odd stored height", make_ico({entry(1, 1, 24, make_dib(odd))}), K::format,
         "icon height is not twice the picture's"},
        {"mask missing", make_ico({entry(1, 1, 24, icon_bitmap(1, 1, 24, bmp_rows({{1, 2, 3}}), {}))}),
         K::truncated, std::nullopt},
        {"run-length bitmap", make_ico({entry(1, 1, 8, make_dib(run_length))}), K::unsupported_feature,
         "run-length coded icons"},
        {"gigabytes promised", make_ico({entry(0, 0, 24, make_dib(huge))}), K::memory_limit, std::nullopt},
    };
    for (const auto& c : cases) check_bad(decode_ico, c);
}

}  // namespace
}  // namespace kromadot::fixtures
