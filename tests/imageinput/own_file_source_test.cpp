// The decoders read files through stdio as well as buffers; seeking and the
// length checks must give the same results on both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/temp_dir.hpp"
#include "imageinput/own_decoder_cases.hpp"

namespace kromadot::fixtures {
namespace {

// Both the whole file and the file short of two bytes are decoded, so a new case must end in data
// the decoder needs.
struct FileCase {
    std::string name;
    DecodeFunction decode;
    Bytes file;
};

// The source only borrows the FILE*, so the decoder has to finish before fclose, and the result is
// used after the file is closed. Limits are the defaults, as in decode_bytes, so both ways of
// reading have the same allowance.
DecodeResult<DecodedPicture> decode_file(DecodeFunction decode, const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (file == nullptr) return unexpected(DecodeError{DecodeErrorKind::io, "cannot open", 0});
    ByteSource source;
    source.file = file;
    auto result = decode(source, Limits{});
    std::fclose(file);
    return result;
}

std::vector<FileCase> cases() {
    BmpLayout gap;
    gap.width = 3;
    gap.height = 1;
    gap.bpp = 8;
    gap.palette = {10, 20, 30, 0, 40, 50, 60, 0};
    gap.colors_used = 2;
    gap.pixels = bmp_rows({{1, 0, 1}});
    // Headers and palette end at byte 14 + 40 + 8 = 62, so the decoder has to skip 69938 bytes to
    // reach the row.
    gap.pixel_offset = 70000;  // past the reader's first buffer
    BmpLayout icon;
    icon.width = 1;
    icon.height = 2;
    icon.bpp = 32;
    // Height 2 counts one colour row and one mask row: four colour bytes, then the mask bit padded
    // to four bytes.
    icon.pixels = {1, 2, 3, 4, 0, 0, 0, 0};
    TgaLayout tga;
    tga.image_id = Bytes(255, 'i');
    tga.width = 300;
    tga.height = 300;
    tga.pixels = Bytes(300 * 300 * 3, 7);
    // Radiance uses scanlines with separate channels only for widths from 8 to 32767, so a much
    // narrower line would not fit this form.
    std::vector<Rgbe> line(100, Rgbe{1, 2, 3, 130});
    return {
        {"plain PNM", decode_pnm, make_pnm('3', 2, 1, 255, {1, 2, 3, 4, 5, 6})},
        {"raw PNM", decode_pnm, make_pnm('6', 2, 1, 1000, {1, 2, 3, 4, 5, 6})},
        {"farbfeld", decode_farbfeld, make_farbfeld(1, 1, {1, 2, 3, 4})},
        {"TGA larger than one buffer", decode_tga, make_tga(tga)},
        {"BMP with pixels far from the header", decode_bmp, make_bmp(gap)},
        {"ICO", decode_ico, make_ico({IcoEntry{16, 16, 32, make_dib(icon)}, IcoEntry{32, 32, 32, make_dib(icon)}})},
        {"DDS", decode_dds, make_dds([] {
             DdsLayout layout;
             layout.fourcc = "DXT1";
             // The first end point is the larger number, which selects the mode with four colours;
             // 0xE4 holds the indices 0, 1, 2, 3, so each row of the block uses all four.
             layout.data = bc1_block(0xF800, 0x1F, 0xE4E4E4E4);
             return layout;
         }())},
        {"HDR", decode_hdr,
         make_hdr({}, "-Y 2 +X 100",
                  [&] {
                      Bytes data = hdr_rle_scanline(line);
                      Bytes second = hdr_rle_scanline(line);
                      data.insert(data.end(), second.begin(), second.end());
                      return data;
                  }())},
    };
}

TEST(OwnDecodersFromFiles, DecodeAsFromMemory) {
    testing::TempDir dir;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // The explicit length keeps zero bytes inside the picture from ending the view early.
        const auto path =
            dir.write("picture", std::string_view(reinterpret_cast<const char*>(c.file.data()), c.file.size()));
        auto from_file = decode_file(c.decode, path);
        auto from_memory = decode_bytes(c.decode, c.file);
        ASSERT_TRUE(from_memory.has_value()) << from_memory.error().detail;
        ASSERT_TRUE(from_file.has_value()) << from_file.error().detail;
        EXPECT_EQ(from_file->width, from_memory->width);
        EXPECT_EQ(from_file->height, from_memory->height);
        EXPECT_EQ(from_file->sample_format, from_memory->sample_format);
        EXPECT_EQ(from_file->samples, from_memory->samples);
    }
}

// Each decoder of our own reads files through stdio too, so each has a case
// here: the list of formats names them.
TEST(OwnDecodersFromFiles, EveryDecoderOfOurOwnHasACase) {
    const auto listed = cases();
    const auto has_case = [&](DecodeFunction decode) {
        // Decoders are compared as function pointers, so one row is enough for a format, whatever
        // its name says.
        return std::any_of(listed.begin(), listed.end(), [&](const FileCase& c) { return c.decode == decode; });
    };
#define KROMADOT_OWN_DECODER(format) EXPECT_TRUE(has_case(decode_##format)) << #format " has no case here";
#include "imageinput/formats.inc"
}

TEST(OwnDecodersFromFiles, ShortFilesAreTruncated) {
    testing::TempDir dir;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // Cutting one byte would not do: the plain PNM ends in "6" and a line feed, and still
        // decodes without the line feed.
        const auto path =
            dir.write("picture", std::string_view(reinterpret_cast<const char*>(c.file.data()), c.file.size() - 2));
        auto result = decode_file(c.decode, path);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, DecodeErrorKind::truncated) << result.error().detail;
    }
}

}  // namespace
}  // namespace kromadot::fixtures
