/*
 * Builds small BMP files in memory and states what decode_bmp must give for them: the exact
 * samples, or the kind and text of the error. A case starts as a BmpLayout from bmp() or
 * run_length(), passes through helpers that change a few fields, and becomes file bytes in
 * make_bmp. The cases that decode are returned as a table by bmp_good_cases(), while the two tests
 * here run the damaged files and the limits of the run-length delta. The constants near the top
 * are shared, so the helpers take their layout by value and leave the originals unchanged.
 */
#include <gtest/gtest.h>

#include "imageinput/own_decoder_cases.hpp"

namespace kromadot::fixtures {
namespace {

// Sets the four fields that differ in nearly each case and leaves the rest at BmpLayout's
// defaults. A negative height means the rows are stored top-down. The pixels go in as given, so
// rows must already be padded to BMP's multiple of four bytes: bmp_rows serves for that, and plain
// byte lists appear where the data is a multiple of four anyway, such as 32-bit pixels.
BmpLayout bmp(std::int32_t width, std::int32_t height, std::uint16_t bpp, Bytes pixels) {
    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bpp = bpp;
    layout.pixels = std::move(pixels);
    return layout;
}

// The header size tells the decoder which fields exist and how wide a palette entry is: the
// 12-byte core header has entries of three bytes, the longer ones four. The palette given with a
// layout must match, since it is not converted here.
BmpLayout with_header(BmpLayout layout, std::uint32_t header_size) {
    layout.header_size = header_size;
    return layout;
}

// The entries are raw file bytes in the order blue, green, red, so {0, 0, 255, 0} is red. The
// count is separate from the number of bytes because zero has its own meaning in BMP: as many
// colours as the bit depth allows, two for a 1-bit picture.
BmpLayout with_palette(BmpLayout layout, Bytes palette, std::uint32_t colors_used) {
    layout.palette = std::move(palette);
    layout.colors_used = colors_used;
    return layout;
}

// The masks come in the order red, green, blue, alpha. Compression 3 means bit fields and 6 bit
// fields with alpha. Where the alpha mask is zero, the good cases expect rgb8 rather than rgba8.
BmpLayout with_masks(BmpLayout layout, std::uint32_t compression, std::array<std::uint32_t, 4> masks) {
    layout.compression = compression;
    layout.masks = masks;
    return layout;
}

// Repeats each value for red, green and blue, so the ten values of the 1-bit case become the 30
// samples of a 10x1 picture.
std::vector<double> greys(std::initializer_list<int> values) {
    std::vector<double> out;
    for (const int v : values) out.insert(out.end(), {double(v), double(v), double(v)});
    return out;
}

// Three palette entries: (30, 20, 10), (60, 50, 40), (90, 80, 70) as RGB.
const Bytes palette3 = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0};
// Pixels are stored blue, green, red, so the second row decodes to 9, 8, 7, 12, 11, 10. That row
// comes out first when the height is 2 and last when it is -2.
const Bytes rgb_2x2 = bmp_rows({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});  // bottom row first
// Red, green, blue and alpha masks for a little-endian 32-bit pixel: the bytes 1, 2, 3, 128 hold
// blue 1, green 2, red 3 and alpha 128, and are expected as 3, 2, 1, 128.
const std::array<std::uint32_t, 4> argb = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};

// The data is a series of byte pairs. A count above zero is followed by what to repeat; after a
// zero, 0 ends the line, 1 ends the picture, 2 is a delta with its columns and rows, and 3 or more
// is that many literal indices, padded to an even number of bytes.
BmpLayout run_length(std::int32_t width, std::int32_t height, std::uint32_t compression, Bytes palette, Bytes data) {
    BmpLayout layout = bmp(width, height, compression == 1 ? 8 : 4, std::move(data));
    layout.compression = compression;
    // Counted before the palette is moved away on the next line; the other order would read the
    // size of a moved-from vector.
    layout.colors_used = static_cast<std::uint32_t>(palette.size() / 4);
    layout.palette = std::move(palette);
    return layout;
}

}  // namespace

// The files that decode, for the table tests of own_decoder_tables_test.cpp.
std::vector<GoodCase> bmp_good_cases() {
    BmpLayout gap = with_palette(bmp(3, 1, 8, bmp_rows({{2, 1, 0}})), palette3, 3);
    // File header 14, info header 40, three palette entries of four bytes, then a gap of 8: the
    // pixels start at 74 instead of 66. A decoder that read on straight after the palette would
    // take the gap for pixels.
    gap.pixel_offset = 14 + 40 + 12 + 8;
    // Index 0 is (5, 6, 7) rather than black so that skipped pixels can be recognised: they keep
    // this colour with alpha 0, while a drawn index 0 has alpha 255. In the delta case, one pixel
    // is drawn at column 0, the delta moves from column 1 to column 2 one row up, and the next
    // pixel lands in the top right corner.
    const Bytes rle_palette = {7, 6, 5, 0, 10, 20, 30, 0, 40, 50, 60, 0};

    // Expected samples run from the top row down, whatever the order in the file. Narrow fields
    // are scaled to the full range: in 5-5-5, 0x4210 holds 16 in each field, and 16 * 255 / 31
    // rounds to 132. Indices are read from the high bits first, so the 2-bit byte 0xE4 gives 3, 2,
    // 1, 0. Alpha that is zero throughout becomes 255, but one nonzero value is enough to keep the
    // zeros, as the 56-byte header case shows. Run-length pictures come out as rgba8 because
    // packets may skip pixels.
    return {
        {"24-bit bottom-up", make_bmp(bmp(2, 2, 24, rgb_2x2)), 2, 2, SampleFormat::rgb8,
         {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
        {"24-bit top-down", make_bmp(bmp(2, -2, 24, rgb_2x2)), 2, 2, SampleFormat::rgb8,
         {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
        {"core header 24-bit", make_bmp(with_header(bmp(1, 1, 24, bmp_rows({{30, 20, 10}})), 12)), 1, 1,
         SampleFormat::rgb8, {10, 20, 30}},
        {"core header 8-bit with 3-byte palette",
         make_bmp(with_palette(with_header(bmp(2, 1, 8, bmp_rows({{1, 0}})), 12), {0, 0, 255, 0, 255, 0}, 0)), 2, 1,
         SampleFormat::rgb8, {0, 255, 0, 255, 0, 0}},
        // OS/2 2.x headers: palette entries of 4 bytes; a short header
        // leaves out compression and colours used, which read as zero.
        {"OS/2 64-byte header 24-bit", make_bmp(with_header(bmp(2, 2, 24, rgb_2x2), 64)), 2, 2, SampleFormat::rgb8,
         {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
        {"OS/2 64-byte header 4-bit with colours used",
         make_bmp(with_header(with_palette(bmp(3, 1, 4, bmp_rows({{0x20, 0x10}})), palette3, 3), 64)), 3, 1,
         SampleFormat::rgb8, {90, 80, 70, 30, 20, 10, 60, 50, 40}},
        {"OS/2 64-byte header RLE8",
         make_bmp(with_header(run_length(4, 1, 1, rle_palette, {0, 3, 2, 1, 2, 0, 1, 2, 0, 1}), 64)), 4, 1,
         SampleFormat::rgba8, {60, 50, 40, 255, 30, 20, 10, 255, 60, 50, 40, 255, 60, 50, 40, 255}},
        {"OS/2 16-byte header 24-bit", make_bmp(with_header(bmp(2, 2, 24, rgb_2x2), 16)), 2, 2, SampleFormat::rgb8,
         {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
        {"OS/2 16-byte header 1-bit with a full 4-byte palette",
         make_bmp(with_header(with_palette(bmp(3, 1, 1, bmp_rows({{0xA0}})), {0, 0, 255, 0, 0, 255, 0, 0}, 0), 16)), 3,
         1, SampleFormat::rgb8, {0, 255, 0, 255, 0, 0, 0, 255, 0}},
        {"OS/2 24-byte header ending after the compression",
         make_bmp(with_header(with_palette(bmp(2, 1, 8, bmp_rows({{1, 0}})), {0, 0, 255, 0, 0, 255, 0, 0}, 0), 24)), 2,
         1, SampleFormat::rgb8, {0, 255, 0, 255, 0, 0}},
        {"1-bit across a byte",
         make_bmp(with_palette(bmp(10, 1, 1, bmp_rows({{0x80, 0xC0}})), {0, 0, 0, 0, 255, 255, 255, 0}, 0)), 10, 1,
         SampleFormat::rgb8, greys({255, 0, 0, 0, 0, 0, 0, 0, 255, 255})},
        {"2-bit", make_bmp(with_palette(bmp(5, 1, 2, bmp_rows({{0xE4, 0xC0}})),
                                        {0, 0, 0, 0, 85, 85, 85, 0, 170, 170, 170, 0, 255, 255, 255, 0}, 4)),
         5, 1, SampleFormat::rgb8, greys({255, 170, 85, 0, 255})},
        {"4-bit with three colours", make_bmp(with_palette(bmp(3, 1, 4, bmp_rows({{0x20, 0x10}})), palette3, 3)), 3,
         1, SampleFormat::rgb8, {90, 80, 70, 30, 20, 10, 60, 50, 40}},
        {"8-bit with a gap before the pixels", make_bmp(gap), 3, 1, SampleFormat::rgb8, {90, 80, 70, 60, 50, 40, 30, 20, 10}},
        {"16-bit 5-5-5", make_bmp(bmp(3, 1, 16, bmp_rows({{0x00, 0x7C, 0x01, 0x00, 0x10, 0x42}}))), 3, 1,
         SampleFormat::rgb8, {255, 0, 0, 0, 0, 8, 132, 132, 132}},
        {"16-bit 5-6-5 bit fields",
         make_bmp(with_masks(bmp(3, 1, 16, bmp_rows({{0x00, 0xF8, 0xE0, 0x07, 0x21, 0x08}})), 3,
                             {0xF800, 0x07E0, 0x001F, 0})),
         3, 1, SampleFormat::rgb8, {255, 0, 0, 0, 255, 0, 8, 4, 8}},
        {"16-bit 4-4-4 in a 52-byte header",
         make_bmp(with_header(with_masks(bmp(1, 1, 16, bmp_rows({{0x80, 0x0F}})), 3, {0xF00, 0xF0, 0xF, 0}), 52)), 1,
         1, SampleFormat::rgb8, {255, 136, 0}},
        {"32-bit without masks ignores the fourth byte", make_bmp(bmp(1, 1, 32, {1, 2, 3, 99})), 1, 1, SampleFormat::rgb8,
         {3, 2, 1}},
        {"32-bit with alpha, 56-byte header",
         make_bmp(with_header(with_masks(bmp(2, 1, 32, {1, 2, 3, 128, 4, 5, 6, 0}), 3, argb), 56)), 2, 1,
         SampleFormat::rgba8, {3, 2, 1, 128, 6, 5, 4, 0}},
        {"32-bit alpha bit fields after a 40-byte header",
         make_bmp(with_masks(bmp(1, 1, 32, {1, 2, 3, 128}), 6, argb)), 1, 1, SampleFormat::rgba8, {3, 2, 1, 128}},
        {"32-bit with alpha, 108-byte header",
         make_bmp(with_header(with_masks(bmp(1, 1, 32, {1, 2, 3, 128}), 3, argb), 108)), 1, 1, SampleFormat::rgba8,
         {3, 2, 1, 128}},
        {"32-bit with alpha, 124-byte header, top-down",
         make_bmp(with_header(with_masks(bmp(1, -2, 32, {1, 2, 3, 128, 4, 5, 6, 7}), 3, argb), 124)), 1, 2,
         SampleFormat::rgba8, {3, 2, 1, 128, 6, 5, 4, 7}},
        {"32-bit whose alpha is all zero is opaque",
         make_bmp(with_header(with_masks(bmp(2, 1, 32, {1, 2, 3, 0, 4, 5, 6, 0}), 3, argb), 124)), 2, 1,
         SampleFormat::rgba8, {3, 2, 1, 255, 6, 5, 4, 255}},
        {"32-bit red in the low byte",
         make_bmp(with_header(with_masks(bmp(1, 1, 32, {1, 2, 3, 4}), 3, {0xFF, 0xFF00, 0xFF0000, 0}), 52)), 1, 1,
         SampleFormat::rgb8, {1, 2, 3}},
        {"32-bit 10-bit fields keep their top bits",
         make_bmp(with_masks(bmp(1, 1, 32, {0x04, 0x00, 0xF8, 0x3F}), 3, {0x3FF00000, 0x000FFC00, 0x3FF, 0})), 1, 1,
         SampleFormat::rgb8, {255, 128, 1}},
        {"RLE8 runs, absolute mode, end of line",
         make_bmp(run_length(4, 2, 1, rle_palette, {0, 3, 2, 1, 2, 0, 1, 2, 0, 0, 4, 1, 0, 0, 0, 1})), 4, 2,
         SampleFormat::rgba8,
         {30, 20, 10, 255, 30, 20, 10, 255, 30, 20, 10, 255, 30, 20, 10, 255,  //
          60, 50, 40, 255, 30, 20, 10, 255, 60, 50, 40, 255, 60, 50, 40, 255}},
        {"RLE8 delta leaves pixels transparent",
         make_bmp(run_length(3, 2, 1, rle_palette, {1, 1, 0, 2, 1, 1, 1, 2, 0, 1})), 3, 2, SampleFormat::rgba8,
         {5, 6, 7, 0, 5, 6, 7, 0, 60, 50, 40, 255,  //
          30, 20, 10, 255, 5, 6, 7, 0, 5, 6, 7, 0}},
        {"RLE4 run alternates two indices", make_bmp(run_length(5, 1, 2, rle_palette, {5, 0x12, 0, 1})), 5, 1,
         SampleFormat::rgba8,
         {30, 20, 10, 255, 60, 50, 40, 255, 30, 20, 10, 255, 60, 50, 40, 255, 30, 20, 10, 255}},
        {"RLE4 absolute mode with padding",
         make_bmp(run_length(5, 1, 2, rle_palette, {0, 5, 0x12, 0x01, 0x20, 0, 0, 1})), 5, 1, SampleFormat::rgba8,
         {30, 20, 10, 255, 60, 50, 40, 255, 5, 6, 7, 255, 30, 20, 10, 255, 60, 50, 40, 255}},
    };
}

namespace {

// Each file has one thing wrong, so that the expected error can be traced to it. Kinds separate
// data that breaks the format, features that are known but not decoded, data that ends early, and
// sizes beyond the memory allowance.
TEST(BmpDecoder, RefusesDamagedFiles) {
    using K = DecodeErrorKind;
    const BmpLayout rgb = bmp(2, 2, 24, rgb_2x2);
    // Changes a copy of the layout and returns finished file bytes, not a layout. It therefore has
    // to be the outermost call, around with_header or run_length.
    auto with = [](BmpLayout layout, auto change) {
        change(layout);
        return make_bmp(layout);
    };
    Bytes wrong_magic = make_bmp(rgb);
    // The first byte stays right, so a decoder that looked at the B alone would accept this file.
    wrong_magic[1] = 'A';
    // Two entries, which makes index 2 the first one out of range for the run-length case below.
    const Bytes rle_palette = {0, 0, 0, 0, 1, 1, 1, 0};
    Bytes offset_past_end = make_bmp(rgb);
    // The offset is a little-endian number at bytes 10 to 13. It was 54 (0x36), and changing its
    // second byte makes it 4150 in a file of 70 bytes.
    offset_past_end[11] = 0x10;  // pixel data offset 0x1036
    // The same compression number depends on the header: 4 is RLE24 after a 64-byte OS/2 header
    // but JPEG after the 40-byte one. The huge pictures carry almost no data and must still give
    // memory_limit, not truncated, so the size has to be judged before the data is looked for.
    // INT32_MIN has no positive counterpart in 32 bits, so its row count of 2147483648 needs a
    // wider type.
    const std::vector<BadCase> cases = {
        {"no BM", wrong_magic, K::format, "no BM signature"},
        {"unknown header size", make_bmp(with_header(rgb, 100)), K::format, "unknown header size 100"},
        {"header shorter than OS/2's shortest", make_bmp(with_header(rgb, 14)), K::format, "unknown header size 14"},
        {"OS/2 Huffman 1D", with(with_header(bmp(8, 1, 1, bmp_rows({{0}})), 64), [](BmpLayout& s) { s.compression = 3; }),
         K::unsupported_feature, "Huffman 1D compression"},
        {"OS/2 RLE24", with(with_header(rgb, 64), [](BmpLayout& s) { s.compression = 4; }), K::unsupported_feature,
         "RLE24 compression"},
        {"OS/2 unknown compression", with(with_header(rgb, 64), [](BmpLayout& s) { s.compression = 5; }), K::format,
         "unknown compression 5"},
        {"JPEG inside", with(rgb, [](BmpLayout& s) { s.compression = 4; }), K::unsupported_feature,
         "JPEG compression"},
        {"PNG inside", with(rgb, [](BmpLayout& s) { s.compression = 5; }), K::unsupported_feature, "PNG compression"},
        {"CMYK", with(rgb, [](BmpLayout& s) { s.compression = 11; }), K::unsupported_feature, "CMYK compression"},
        {"unknown compression", with(rgb, [](BmpLayout& s) { s.compression = 9; }), K::format,
         "unknown compression 9"},
        {"RLE8 with 4 bits", with(run_length(2, 1, 1, rle_palette, {0, 1}), [](BmpLayout& s) { s.bpp = 4; }),
         K::format, "bit depth 4 with run-length coding"},
        {"bit fields with 24 bits", make_bmp(with_masks(rgb, 3, argb)), K::format, "bit depth 24 with bit fields"},
        {"7 bits", with(rgb, [](BmpLayout& s) { s.bpp = 7; }), K::format, "bit depth 7"},
        {"16 bits in a core header", make_bmp(with_header(bmp(1, 1, 16, {0, 0, 0, 0}), 12)), K::format,
         "bit depth 16"},
        {"mask with a gap", make_bmp(with_masks(bmp(1, 1, 16, {0, 0, 0, 0}), 3, {0xF0F, 0xF0, 0, 0})), K::format,
         "bit masks with gaps"},
        {"zero width", with(rgb, [](BmpLayout& s) { s.width = 0; }), K::format, "width is not positive"},
        {"negative width", with(rgb, [](BmpLayout& s) { s.width = -2; }), K::format, "width is not positive"},
        {"zero height", with(rgb, [](BmpLayout& s) { s.height = 0; }), K::format, "zero width or height"},
        {"top-down run-length", make_bmp(run_length(2, -1, 1, rle_palette, {2, 1, 0, 1})), K::format,
         "run-length pictures cannot be stored top-down"},
        {"index past the palette", make_bmp(with_palette(bmp(1, 1, 8, {5, 0, 0, 0}), palette3, 3)), K::format,
         "palette index out of range"},
        {"no room for a palette", with(with_palette(bmp(1, 1, 8, {0, 0, 0, 0}), palette3, 3),
                                       [](BmpLayout& s) { s.pixel_offset = 14 + 40; }),
         K::format, "no palette"},
        {"pixel offset inside the header", with(rgb, [](BmpLayout& s) { s.pixel_offset = 20; }), K::format,
         "pixel data offset inside the header"},
        {"pixel offset past the end", offset_past_end, K::truncated, std::nullopt},
        {"pixel data short", with(rgb, [](BmpLayout& s) { s.pixels.resize(15); }), K::truncated, std::nullopt},
        {"run past the end of a row", make_bmp(run_length(2, 1, 1, rle_palette, {3, 1, 0, 1})), K::format,
         "run-length packet crosses the end of the row"},
        {"absolute past the end of a row", make_bmp(run_length(2, 1, 1, rle_palette, {0, 3, 1, 1, 1, 0, 0, 1})),
         K::format, "run-length packet crosses the end of the row"},
        {"delta out of the picture", make_bmp(run_length(2, 2, 1, rle_palette, {0, 2, 0, 3, 0, 1})), K::format,
         "delta moves outside the picture"},
        {"run after the last row", make_bmp(run_length(1, 1, 1, rle_palette, {1, 1, 0, 0, 1, 1, 0, 1})), K::format,
         "run-length data past the end of the picture"},
        {"run-length index past the palette", make_bmp(run_length(2, 1, 1, rle_palette, {2, 2, 0, 1})), K::format,
         "palette index out of range"},
        {"run-length data without an end", make_bmp(run_length(2, 1, 1, rle_palette, {2, 1, 0, 0})), K::truncated,
         std::nullopt},
        {"gigabytes promised", make_bmp(bmp(100000, 100000, 24, {})), K::memory_limit, std::nullopt},
        {"most negative height", make_bmp(bmp(1, INT32_MIN, 24, {})), K::memory_limit, std::nullopt},
        {"gigabytes promised, run-length", make_bmp(run_length(60000, 60000, 1, rle_palette, {0, 1})),
         K::memory_limit, std::nullopt},
    };
    for (const auto& c : cases) check_bad(decode_bmp, c);
}

// A delta may move exactly to the end of a row or past the top row (the rest
// of the picture stays transparent), never one column or one row further: the
// run after such a delta would be written outside the picture.
TEST(BmpDecoder, DeltaReachesTheEdgesButNotPastThem) {
    const Bytes palette = {7, 6, 5, 0, 10, 20, 30, 0, 40, 50, 60, 0};
    // A pixel that no packet drew: the colour of index 0 with alpha 0.
    const std::vector<double> clear = {5, 6, 7, 0};
    // Flattens whole pixels into the flat list of samples that a GoodCase holds, left to right
    // from the top row.
    auto joined_pixels = [](std::initializer_list<std::vector<double>> pixels) {
        std::vector<double> out;
        for (const auto& p : pixels) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    for (const std::uint32_t compression : {1u, 2u}) {
        // In RLE4 a run's byte holds two indices; the same one twice keeps
        // the rows alike for both codings.
        const std::uint8_t one = compression == 1 ? 1 : 0x11;
        const std::uint8_t two = compression == 1 ? 2 : 0x22;
        // Goes in front of the case names, which would otherwise be the same in both passes of the
        // loop.
        const std::string coding = compression == 1 ? "RLE8, " : "RLE4, ";
        auto file = [&](Bytes data) { return make_bmp(run_length(2, 2, compression, palette, std::move(data))); };
        // A position equal to the width or height is still allowed. In the first case a pixel is
        // drawn at column 0, the delta moves from column 1 to 2, which is the width, and the end
        // of line returns to column 0 for the pixel in the top row. The second goes from row 1 to
        // 2, the height, and then ends.
        const std::vector<GoodCase> at_the_edge = {
            {coding + "from column 1 to the end of the row", file({1, one, 0, 2, 1, 0, 0, 0, 1, two, 0, 1}), 2, 2,
             SampleFormat::rgba8, joined_pixels({{60, 50, 40, 255}, clear, {30, 20, 10, 255}, clear})},
            {coding + "from row 1 to past the top row", file({0, 0, 0, 2, 0, 1, 0, 1}), 2, 2, SampleFormat::rgba8,
             joined_pixels({clear, clear, clear, clear})},
            {coding + "from the corner to both edges", file({0, 2, 2, 2, 0, 1}), 2, 2, SampleFormat::rgba8,
             joined_pixels({clear, clear, clear, clear})},
        };
        // Here the position becomes 3 in a picture of 2. Three of the files go on with a run,
        // while the last has just the end marker, so the delta itself must be refused even when
        // nothing is drawn after it.
        const std::vector<BadCase> one_past = {
            {coding + "from column 1 one column past the row", file({1, one, 0, 2, 2, 0, 1, one, 0, 1}),
             DecodeErrorKind::format, "delta moves outside the picture"},
            {coding + "from row 1 one row past the top", file({0, 0, 0, 2, 0, 2, 1, one, 0, 1}),
             DecodeErrorKind::format, "delta moves outside the picture"},
            {coding + "from the corner one column past", file({0, 2, 3, 0, 1, one, 0, 1}), DecodeErrorKind::format,
             "delta moves outside the picture"},
            {coding + "from the corner one row past", file({0, 2, 0, 3, 0, 1}), DecodeErrorKind::format,
             "delta moves outside the picture"},
        };
        for (const auto& c : at_the_edge) check_good(decode_bmp, c);
        for (const auto& c : one_past) check_bad(decode_bmp, c);
    }
}

}  // namespace
}  // namespace kromadot::fixtures
