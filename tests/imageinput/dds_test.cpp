/*
 * Builds small DDS files in memory and states what decode_dds must make of them. dds_good_cases()
 * returns files with the samples they decode to, for table tests elsewhere; the one test here
 * feeds files that must be refused. masked(), blocks() and extended() fill a DdsLayout for pixels
 * described by bit masks, for block data with a FourCC and for a numeric DXGI format, and make_dds
 * turns the layout into bytes. Expected samples are literal numbers that include rounding, so a
 * change of rounding in the decoder shows up here.
 */
#include <gtest/gtest.h>

#include "imageinput/own_decoder_cases.hpp"

namespace kromadot::fixtures {
namespace {

// The masks go red, green, blue, alpha, and bits counts one whole pixel. A luminance picture puts
// its mask in the red place.
DdsLayout masked(std::uint32_t width, std::uint32_t height, std::uint32_t flags, std::uint32_t bits,
               std::array<std::uint32_t, 4> masks, Bytes data) {
    DdsLayout layout;
    layout.width = width;
    layout.height = height;
    layout.pf_flags = flags;
    layout.bit_count = bits;
    layout.masks = masks;
    layout.data = std::move(data);
    return layout;
}

// Nothing here checks the data's length against the size, which lets the tests pass data that is
// too short.
DdsLayout blocks(std::uint32_t width, std::uint32_t height, std::string fourcc, Bytes data) {
    DdsLayout layout;
    layout.width = width;
    layout.height = height;
    layout.fourcc = std::move(fourcc);
    layout.data = std::move(data);
    return layout;
}

DdsLayout extended(std::uint32_t width, std::uint32_t height, std::uint32_t dxgi, Bytes data) {
    DdsLayout layout = blocks(width, height, "", std::move(data));
    layout.dxgi_format = dxgi;
    return layout;
}

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each row of a block: indices 0, 1, 2, 3.
constexpr std::uint32_t columns = 0xE4E4E4E4;
// Endpoints are 5-6-5 numbers, and BC1 picks its mode by comparing them: red (63488) before blue
// (31) gives four colours, blue before red gives three and a transparent index.
constexpr std::uint16_t red = 0xF800;
constexpr std::uint16_t blue = 0x001F;

// Sixteen pixels given as four rows of four, repeated from one row.
std::vector<double> four_rows(const std::vector<double>& row) {
    std::vector<double> out;
    for (int i = 0; i < 4; i++) out.insert(out.end(), row.begin(), row.end());
    return out;
}

}  // namespace

// The files that decode, for the table tests of own_decoder_tables_test.cpp.
std::vector<GoodCase> dds_good_cases() {
    // A pixel is read as a little-endian number, so the lowest mask belongs to the first byte:
    // bytes 1, 2, 3 are blue, green, red and come out as 3, 2, 1.
    const std::array<std::uint32_t, 4> bgr = {0xFF0000, 0xFF00, 0xFF, 0};
    const std::array<std::uint32_t, 4> bgra = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    // Pixels 0-7 take alpha indices 0-7, the rest index 0.
    const std::uint64_t alpha_ramp = 0 | 1 << 3 | 2 << 6 | 3 << 9 | 4 << 12 | 5 << 15 | 6 << 18 | 7 << 21;
    std::vector<double> bc3_ramp;
    std::vector<double> bc3_six;
    // With the first endpoint above the second, indices 2 to 7 divide the way between them into
    // sevenths: index 2 is 6 * 255 / 7 = 218.6, rounded to 219.
    const int ramp[8] = {255, 0, 219, 182, 146, 109, 73, 36};
    // With the first endpoint below the second the steps are fifths (index 2 is 255 / 5 = 51), and
    // indices 6 and 7 are fixed at 0 and 255.
    const int six[8] = {0, 255, 51, 102, 153, 204, 0, 255};
    for (int p = 0; p < 16; p++) {
        bc3_ramp.insert(bc3_ramp.end(), {255, 0, 0, double(p < 8 ? ramp[p] : 255)});
        bc3_six.insert(bc3_six.end(), {255, 0, 0, double(p < 8 ? six[p] : 0)});
    }
    std::vector<double> bc2_alpha;
    // Index 2 from blue to red is two thirds blue and one third red, (85, 0, 170). Pixel p has the
    // 4-bit alpha p, widened by 17 so that 15 becomes 255.
    for (int p = 0; p < 16; p++) bc2_alpha.insert(bc2_alpha.end(), {85, 0, 170, double(17 * p)});
    // The low half of a byte is the earlier pixel: 0x10 gives pixel 0 alpha 0 and pixel 1 alpha 1.
    const Bytes nibbles = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};

    // The second block would decode to solid blue, so reading the wrong level shows in the
    // colours.
    DdsLayout with_mips = blocks(4, 4, "DXT1", joined(bc1_block(red, blue, 0), bc1_block(blue, red, 0)));
    with_mips.mipmaps = 3;
    DdsLayout cube = masked(1, 1, 0x40, 24, bgr, {1, 2, 3, 4, 5, 6});
    cube.caps2 = 0x200 | 0x400 | 0x800;  // cube map with +X and -X faces

    // A row is name, file, width, height, format, samples and, where given, the bytes left unread:
    // 8 for the second mip block, 3 for the second cube face. In the 5-6-5 case 0x0821 has 1 in
    // each channel, which scales to 255 / 31 = 8 and 255 / 63 = 4.
    return {
        {"24-bit BGR", make_dds(masked(2, 1, 0x40, 24, bgr, {1, 2, 3, 4, 5, 6})), 2, 1, SampleFormat::rgb8,
         {3, 2, 1, 6, 5, 4}},
        {"32-bit BGRA", make_dds(masked(1, 2, 0x41, 32, bgra, {1, 2, 3, 4, 5, 6, 7, 8})), 1, 2, SampleFormat::rgba8,
         {3, 2, 1, 4, 7, 6, 5, 8}},
        {"alpha mask without the alpha flag", make_dds(masked(1, 1, 0x40, 32, bgra, {1, 2, 3, 4})), 1, 1,
         SampleFormat::rgb8, {3, 2, 1}},
        {"16-bit 5-6-5", make_dds(masked(2, 1, 0x40, 16, {0xF800, 0x07E0, 0x1F, 0}, {0x00, 0xF8, 0x21, 0x08})), 2, 1,
         SampleFormat::rgb8, {255, 0, 0, 8, 4, 8}},
        {"8-bit luminance", make_dds(masked(2, 1, 0x20000, 8, {0xFF, 0, 0, 0}, {7, 200})), 2, 1, SampleFormat::gray8,
         {7, 200}},
        {"luminance with alpha", make_dds(masked(1, 1, 0x20001, 16, {0xFF, 0, 0, 0xFF00}, {7, 200})), 1, 1,
         SampleFormat::gray_alpha8, {7, 200}},
        {"BC1 four colours", make_dds(blocks(4, 4, "DXT1", bc1_block(red, blue, columns))), 4, 4, SampleFormat::rgba8,
         four_rows({255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255})},
        {"BC1 three colours and transparent", make_dds(blocks(4, 4, "DXT1", bc1_block(blue, red, columns))), 4, 4,
         SampleFormat::rgba8, four_rows({0, 0, 255, 255, 255, 0, 0, 255, 128, 0, 128, 255, 0, 0, 0, 0})},
        {"BC1 edge blocks are cropped",
         make_dds(blocks(5, 1, "DXT1", joined(bc1_block(red, blue, columns), bc1_block(blue, red, 0x1)))), 5, 1,
         SampleFormat::rgba8, {255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255, 255, 0, 0, 255}},
        {"BC2 explicit alpha, always four colours",
         make_dds(blocks(4, 4, "DXT3", joined(nibbles, bc1_block(blue, red, 0xAAAAAAAA)))), 4, 4, SampleFormat::rgba8,
         bc2_alpha},
        {"BC3 eight alphas", make_dds(blocks(4, 4, "DXT5", joined(bc3_alpha_block(255, 0, alpha_ramp),
                                                                      bc1_block(red, blue, 0)))),
         4, 4, SampleFormat::rgba8, bc3_ramp},
        {"BC3 six alphas with 0 and 255", make_dds(blocks(4, 4, "DXT5", joined(bc3_alpha_block(0, 255, alpha_ramp),
                                                                                   bc1_block(red, blue, 0)))),
         4, 4, SampleFormat::rgba8, bc3_six},
        {"BC1 behind the extended header", make_dds(extended(4, 4, 71, bc1_block(red, blue, columns))), 4, 4,
         SampleFormat::rgba8, four_rows({255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255})},
        {"R8G8B8A8 behind the extended header", make_dds(extended(1, 1, 28, {1, 2, 3, 4})), 1, 1, SampleFormat::rgba8,
         {1, 2, 3, 4}},
        {"B5G6R5 behind the extended header", make_dds(extended(1, 1, 85, {0x00, 0xF8})), 1, 1, SampleFormat::rgb8,
         {255, 0, 0}},
        {"first mip level only", make_dds(with_mips), 4, 4, SampleFormat::rgba8, four_rows({255, 0, 0, 255, 255, 0, 0, 255,
                                                                                      255, 0, 0, 255, 255, 0, 0, 255}),
         8},
        {"first face of a cube map", make_dds(cube), 1, 1, SampleFormat::rgb8, {3, 2, 1}, 3},
    };
}

namespace {

TEST(DdsDecoder, RefusesDamagedAndUnsupportedFiles) {
    using K = DecodeErrorKind;
    const DdsLayout bc1 = blocks(4, 4, "DXT1", bc1_block(red, blue, 0));
    Bytes wrong_magic = make_dds(bc1);
    wrong_magic[3] = 'X';
    Bytes wrong_size = make_dds(bc1);
    // The header follows the 4-byte signature, so its size field starts at byte 4; the pixel
    // format sits 72 bytes into the header with its own size first.
    wrong_size[4] = 100;
    Bytes wrong_pf_size = make_dds(bc1);
    wrong_pf_size[4 + 72] = 0;
    DdsLayout numeric = bc1;
    // The explicit length keeps the three zero bytes; without it the string would end after the
    // first character. 0x71 is the 113 in the expected text.
    numeric.fourcc = std::string("\x71\0\0\0", 4);  // a float format given by number
    const std::array<std::uint32_t, 4> bgr = {0xFF0000, 0xFF00, 0xFF, 0};
    // Truncated cases fall just short: 8x8 in DXT1 needs four 8-byte blocks, 32 bytes, and gets
    // 24; 2x2 at 24 bits needs 12 and gets 11. For 0xFFFFFFFF squared the byte count itself passes
    // 64 bits, so a wrapped product must not be taken for a small picture.
    const std::vector<BadCase> cases = {
        {"no DDS", wrong_magic, K::format, "no DDS signature"},
        {"header size", wrong_size, K::format, "header size 100"},
        {"pixel format size", wrong_pf_size, K::format, "pixel format size 0"},
        {"premultiplied DXT2", make_dds(blocks(4, 4, "DXT2", Bytes(16))), K::unsupported_feature, "FourCC DXT2"},
        {"ATI2", make_dds(blocks(4, 4, "ATI2", Bytes(16))), K::unsupported_feature, "FourCC ATI2"},
        {"numeric FourCC", make_dds(numeric), K::unsupported_feature, "FourCC 113"},
        {"BC7", make_dds(extended(4, 4, 98, Bytes(16))), K::unsupported_feature, "DXGI format 98"},
        {"YUV", make_dds(masked(1, 1, 0x200, 16, {}, {0, 0})), K::unsupported_feature, "YUV pixels"},
        {"alpha only", make_dds(masked(1, 1, 0x2, 8, {0, 0, 0, 0xFF}, {0})), K::unsupported_feature,
         "alpha-only pixels"},
        {"no pixel format", make_dds(masked(1, 1, 0, 8, {}, {0})), K::format, "no pixel format"},
        {"12 bits", make_dds(masked(1, 1, 0x40, 12, bgr, {0, 0})), K::format, "bit count 12"},
        {"mask with a gap", make_dds(masked(1, 1, 0x40, 16, {0xF0F0, 0, 0, 0}, {0, 0})), K::format,
         "bit masks with gaps"},
        {"zero width", make_dds(blocks(0, 4, "DXT1", {})), K::format, "zero width or height"},
        {"blocks short", make_dds(blocks(8, 8, "DXT1", Bytes(24))), K::truncated, std::nullopt},
        {"pixels short", make_dds(masked(2, 2, 0x40, 24, bgr, Bytes(11))), K::truncated, std::nullopt},
        {"gigabytes of blocks", make_dds(blocks(100000, 100000, "DXT1", Bytes(8))), K::memory_limit, std::nullopt},
        {"gigabytes of pixels", make_dds(masked(0xFFFFFFFF, 0xFFFFFFFF, 0x40, 24, bgr, {})), K::memory_limit,
         std::nullopt},
    };
    for (const auto& c : cases) check_bad(decode_dds, c);
}

}  // namespace
}  // namespace kromadot::fixtures
