// Each library-backed decoder against pictures made by the same library's
// encoder: lossless ones must come back exactly, lossy ones as the library
// decodes them (or within a small tolerance of flat colours); damaged and
// cut-short copies must fail with the right text, never crash and never
// come back as a different picture.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/skips.hpp"
#include "common/temp_dir.hpp"
#include "imageinput/byte_source.hpp"
#include "imageinput/decoders.hpp"
#include "imageinput/library_fixtures.hpp"
#include "imageinput/load_picture.hpp"

namespace kromadot {
namespace {

using testing::Bytes;

// The raw memory of the values, in the byte order of the machine. Decoded 16-bit and float samples
// are compared in this form, so an expected value written as a number holds on any machine. T must
// be a type that memcpy may copy.
template <class T>
Bytes bytes_of(const std::vector<T>& values) {
    Bytes out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Decodes from memory under the default limits. The source is made from the caller's bytes for
// this one call, so the same file can be decoded again from its start.
DecodeResult<DecodedPicture> decode(DecodeFunction function, const Bytes& file) {
    ByteSource source = memory_source(file);
    return function(source, Limits{});
}

// Decoded with a feed, as a run does: the picture comes back with the bytes
// the feed took (if it took them) put back, so that it can be compared with
// one decoded without. Also checks what the feed was told.
DecodeResult<DecodedPicture> decode_fed(DecodeFunction function, const Bytes& file, bool* was_fed = nullptr) {
    // PNG and JPEG have a variant that hands on rows while it decodes; for other decoders there is
    // no feeder and the plain decode below stands in, with was_fed set to false. That lets a
    // caller run mixed cases through this one function.
    const FeedFunction feeder = function == decode_png ? feed_png : function == decode_jpeg ? feed_jpeg : nullptr;
    if (feeder == nullptr) {
        if (was_fed != nullptr) *was_fed = false;
        return decode(function, file);
    }
    ByteSource source = memory_source(file);
    RowFeed feed;
    // The sink reports into feed, so feed must stay alive until the feeder has returned and the
    // picture has been fetched from it.
    const RowSink sink = row_sink(feed);
    auto picture = feeder(source, Limits{}, &sink);
    // The feed is ended before the picture is waited for. Everything here runs on one thread, so
    // after the wait has begun nothing could end the feed any more. A decoder that gave up half
    // way takes this path too.
    end_feed(feed);
    std::optional<RgbRaster> fed = wait_for_picture(feed);
    if (was_fed != nullptr) *was_fed = fed.has_value();
    // Nothing was handed over, so the picture, or its error, is already just what a plain decode
    // would give.
    if (!fed) return picture;
    EXPECT_LE(feed.rows_ready, fed->height);
    // The feed may have taken the picture's memory before the decoder failed. Then the error
    // counts, and the bytes collected so far are dropped.
    if (!picture) return picture;
    EXPECT_EQ(picture->sample_format, SampleFormat::rgb8);
    // Once the feed has the memory, the decoder returns the size and format but no samples. The
    // moved bytes go back into the picture below, which makes it comparable with one decoded
    // without a feed.
    EXPECT_TRUE(picture->samples.empty());
    EXPECT_EQ(fed->width, picture->width);
    EXPECT_EQ(fed->height, picture->height);
    EXPECT_EQ(feed.rows_ready, picture->height) << "every row reported before the decoder returned";
    picture->samples = std::move(fed->bytes);
    return picture;
}

// One picture file and what it must decode to. The expected bytes are raw samples row by row,
// without padding, and 16-bit and float ones are in machine order. The cases serve more than one
// test: the pixel checks here, and further down the cut files, the feeds and the reading from
// disk.
struct PixelCase {
    std::string name;
    DecodeFunction decode;
    Bytes file;
    std::uint32_t width;
    std::uint32_t height;
    SampleFormat sample_format;
    Bytes expected;
    int tolerance = 0;  // per 8-bit sample, for lossy flat colours
};

// Decodes each case and compares it with its expected picture. The ASSERT lines leave this
// function, so a case that fails to decode or has the wrong number of samples also ends the run of
// the cases after it.
void check_pixels(const std::vector<PixelCase>& cases) {
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = decode(c.decode, c.file);
        ASSERT_TRUE(picture) << decode_error_text(picture.error(), "X");
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
        // Names are compared instead of enum values so that a failure prints words. One side is a
        // std::string, which makes it a comparison of the text.
        EXPECT_EQ(sample_format_name(picture->sample_format), std::string(sample_format_name(c.sample_format)));
        if (c.tolerance == 0) {
            EXPECT_EQ(Bytes(picture->samples.begin(), picture->samples.end()), c.expected);
            continue;
        }
        // The loop below indexes both arrays by the expected length, so the sizes must agree
        // before it starts.
        ASSERT_EQ(picture->samples.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            ASSERT_LE(std::abs(int(picture->samples[i]) - int(c.expected[i])), c.tolerance) << "sample " << i;
        }
    }
}

// Values of `bits` bits packed from the high bit, each row starting on a byte.
Bytes pack(const std::vector<int>& values, std::uint32_t width, int bits) {
    // The number of rows follows from the number of values, which must be a multiple of width.
    // bits must divide 8, as 1, 2 and 4 do, or a value would straddle two bytes and the shift
    // would go negative.
    Bytes out;
    for (std::size_t row = 0; row < values.size() / width; ++row) {
        int filled = 0;
        for (std::uint32_t x = 0; x < width; ++x) {
            // filled starts again at 0 for each row, so a new byte is opened at the start of a row
            // even if the last byte of the row before still had room. Eleven 2-bit values take 22
            // bits and so three bytes.
            if (filled % 8 == 0) out.push_back(0);
            // The first value of a byte lands in its highest bits. With 2 bits the values 1, 2, 3,
            // 0 are shifted by 6, 4, 2 and 0, which gives 0x40 | 0x20 | 0x0C = 0x6C.
            out.back() |= static_cast<std::uint8_t>(values[row * width + x] << (8 - bits - filled % 8));
            filled += bits;
        }
    }
    return out;
}

// ---- PNG ----

std::vector<PixelCase> png_cases() {
    using testing::PngColor;
    using testing::PngPicture;
    std::vector<PixelCase> cases;
    // Encodes the picture at once and takes the expected size from it, so a case states only its
    // samples, format and result. The expected bytes are moved into the case.
    const auto add = [&](std::string name, const PngPicture& png, SampleFormat sample_format, Bytes expected) {
        cases.push_back({std::move(name), decode_png, testing::encode_png(png), png.width, png.height, sample_format,
                         std::move(expected)});
    };
    // Depths below 8 bits, each tried as gray levels and as palette indices. The width of 11 makes
    // each row end part way through a byte at all three depths (11, 22 and 44 bits), so a decoder
    // that forgets the row padding reads the second row wrongly.
    for (const int bits : {1, 2, 4}) {
        const int top = (1 << bits) - 1;
        std::vector<int> values;
        Bytes expected;
        for (int i = 0; i < 22; ++i) {
            values.push_back((i * 7 + i / 11) % (top + 1));
            // The division is exact, as 255 is a multiple of 1, 3 and 15. The factors are 255, 85
            // and 17, so the 2-bit value 2 becomes 170.
            expected.push_back(static_cast<std::uint8_t>(values.back() * 255 / top));
        }
        PngPicture png{.width = 11, .height = 2, .color = PngColor::gray, .bit_depth = static_cast<std::uint8_t>(bits), .interlaced = false, .samples = pack(values, 11, bits)};
        add("gray" + std::to_string(bits) + " is scaled to 8 bits", png, SampleFormat::gray8, expected);

        PngPicture indexed{.width = 11, .height = 2, .color = PngColor::palette, .bit_depth = static_cast<std::uint8_t>(bits), .interlaced = false, .samples = pack(values, 11, bits)};
        Bytes rgb;
        for (int i = 0; i <= top; ++i) {
            // Entry i is (9i, 200 - i, i). Each entry differs from the others in all three
            // channels, so a wrong index cannot give the right colour.
            indexed.palette.insert(indexed.palette.end(), {std::uint8_t(i * 9), std::uint8_t(200 - i), std::uint8_t(i)});
        }
        // The indices are the packed values of the gray case; the expected pixel is the palette
        // entry at three bytes per index.
        for (const int v : values) rgb.insert(rgb.end(), indexed.palette.begin() + 3 * v, indexed.palette.begin() + 3 * v + 3);
        add("palette" + std::to_string(bits) + " becomes RGB", indexed, SampleFormat::rgb8, rgb);
    }
    add("gray8", {.width = 3, .height = 2, .color = PngColor::gray, .bit_depth = 8, .interlaced = false, .samples = {0, 7, 128, 200, 254, 255}}, SampleFormat::gray8, {0, 7, 128, 200, 254, 255});
    {
        PngPicture png{.width = 3, .height = 1, .color = PngColor::gray, .bit_depth = 8, .interlaced = false, .samples = {0, 7, 128}};
        // A colour key names one sample value that counts as transparent. Only the pixel equal to
        // 7 gets alpha 0; the others get 255, and the keyed pixel keeps its gray value.
        png.has_key = true;
        png.key[0] = 7;
        add("gray8 with a colour key gains alpha", png, SampleFormat::gray_alpha8, {0, 255, 7, 0, 128, 255});
    }
    // Values whose two bytes differ, such as 0x1234 and 0xfffe, show a swapped byte order. PNG
    // stores the high byte first, while the expected bytes are in machine order.
    const std::vector<std::uint16_t> wide = {0, 1, 0x1234, 0x8000, 0xfffe, 0xffff};
    add("gray16 stays 16-bit in machine order", {.width = 3, .height = 2, .color = PngColor::gray, .bit_depth = 16, .interlaced = false, .samples = bytes_of(wide)}, SampleFormat::gray16,
        bytes_of(wide));
    {
        PngPicture png{.width = 2, .height = 1, .color = PngColor::gray, .bit_depth = 16, .interlaced = false, .samples = bytes_of<std::uint16_t>({0x1234, 0x8000})};
        png.has_key = true;
        // The key is compared at the full 16 bits, and full opacity at this depth is 0xffff
        // instead of 255.
        png.key[0] = 0x8000;
        add("gray16 with a colour key", png, SampleFormat::gray_alpha16, bytes_of<std::uint16_t>({0x1234, 0xffff, 0x8000, 0}));
    }
    add("gray-alpha8", {.width = 2, .height = 1, .color = PngColor::gray_alpha, .bit_depth = 8, .interlaced = false, .samples = {10, 0, 250, 128}}, SampleFormat::gray_alpha8,
        {10, 0, 250, 128});
    add("gray-alpha16", {.width = 1, .height = 1, .color = PngColor::gray_alpha, .bit_depth = 16, .interlaced = false, .samples = bytes_of<std::uint16_t>({0x0102, 0xa0b0})},
        SampleFormat::gray_alpha16, bytes_of<std::uint16_t>({0x0102, 0xa0b0}));
    add("rgb8", {.width = 2, .height = 1, .color = PngColor::rgb, .bit_depth = 8, .interlaced = false, .samples = {1, 2, 3, 250, 251, 252}}, SampleFormat::rgb8, {1, 2, 3, 250, 251, 252});
    {
        PngPicture png{.width = 2, .height = 1, .color = PngColor::rgb, .bit_depth = 8, .interlaced = false, .samples = {1, 2, 3, 250, 251, 252}};
        png.has_key = true;
        // For RGB the key is a triple, here the first pixel's colour (1, 2, 3). That pixel must
        // come back with alpha 0 and its colour unchanged.
        png.key[0] = 1;
        png.key[1] = 2;
        png.key[2] = 3;
        add("rgb8 with a colour key keeps the keyed colour", png, SampleFormat::rgba8, {1, 2, 3, 0, 250, 251, 252, 255});
    }
    add("rgb16", {.width = 1, .height = 1, .color = PngColor::rgb, .bit_depth = 16, .interlaced = false, .samples = bytes_of<std::uint16_t>({1, 0x8000, 0xffff})}, SampleFormat::rgb16,
        bytes_of<std::uint16_t>({1, 0x8000, 0xffff}));
    {
        PngPicture png{.width = 2, .height = 1, .color = PngColor::rgb, .bit_depth = 16, .interlaced = false, .samples = bytes_of<std::uint16_t>({1, 2, 3, 4, 5, 6})};
        png.has_key = true;
        // The second pixel is the keyed one this time, so a decoder that always cleared the first
        // would be caught.
        png.key[0] = 4;
        png.key[1] = 5;
        png.key[2] = 6;
        add("rgb16 with a colour key", png, SampleFormat::rgba16, bytes_of<std::uint16_t>({1, 2, 3, 0xffff, 4, 5, 6, 0}));
    }
    add("rgba8 keeps colour under zero alpha", {.width = 2, .height = 1, .color = PngColor::rgba, .bit_depth = 8, .interlaced = false, .samples = {10, 20, 30, 0, 40, 50, 60, 255}},
        SampleFormat::rgba8, {10, 20, 30, 0, 40, 50, 60, 255});
    add("rgba16", {.width = 1, .height = 1, .color = PngColor::rgba, .bit_depth = 16, .interlaced = false, .samples = bytes_of<std::uint16_t>({1, 2, 0x8000, 0})}, SampleFormat::rgba16,
        bytes_of<std::uint16_t>({1, 2, 0x8000, 0}));
    {
        PngPicture png{.width = 3, .height = 1, .color = PngColor::palette, .bit_depth = 8, .interlaced = false, .samples = {0, 1, 2}};
        png.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
        // The alpha list may be shorter than the palette. It has two values for three colours
        // here, and a single list makes the whole picture RGBA.
        png.palette_alpha = {0, 128};  // the third entry stays opaque
        add("palette with transparency becomes RGBA", png, SampleFormat::rgba8, {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255});
    }
    {
        // 9x9 reaches every one of the seven interlace passes.
        PngPicture png{.width = 9, .height = 9, .color = PngColor::rgb, .bit_depth = 8, .interlaced = true, .samples = {}};
        // Each of the 81 pixels has its own first channel, i, so a pixel put in the wrong place by
        // an interlace pass shows. The largest value, 80 * 3 = 240, still fits a byte.
        for (int i = 0; i < 81; ++i) {
            png.samples.insert(png.samples.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 3)});
        }
        add("interlaced rgb8", png, SampleFormat::rgb8, png.samples);
        PngPicture plain = png;
        // The animated case starts from the same pixels stored without interlacing.
        plain.interlaced = false;
        PngPicture second = plain;
        // The second frame is the first one inverted. No byte equals its own inverse, so showing
        // the wrong frame, or a mix of the two, differs from the expected samples.
        for (auto& b : second.samples) b = static_cast<std::uint8_t>(b ^ 0xff);
        cases.push_back({"animated PNG gives its default image", decode_png,
                         testing::make_apng(testing::encode_png(plain), testing::encode_png(second)), 9, 9,
                         SampleFormat::rgb8, plain.samples});
    }
    return cases;
}

TEST(PngDecoder, DecodesEveryColourTypeAndDepth) { check_pixels(png_cases()); }

// ---- JPEG ----

// Flat 8x8 blocks side by side, one per colour, `channels` bytes each.
Bytes flat_blocks(const std::vector<Bytes>& colours) {
    // Each colour fills one 8x8 square, the block size JPEG transforms on its own. A flat block
    // has no detail to lose in the transform, so its colour comes back nearly unchanged and a
    // small tolerance is enough.
    const std::size_t blocks = colours.size();
    Bytes out;
    for (int y = 0; y < 8; ++y) {
        for (std::size_t x = 0; x < blocks * 8; ++x) {
            // x / 8 is the number of the block the column falls in. A colour holds one byte per
            // channel, so the same loop serves gray (1), RGB (3) and the four inks.
            const Bytes& colour = colours[x / 8];
            out.insert(out.end(), colour.begin(), colour.end());
        }
    }
    return out;
}

std::vector<PixelCase> jpeg_cases() {
    using testing::JpegColor;
    using testing::JpegPicture;
    std::vector<PixelCase> cases;
    // The width is set here to 8 pixels per stored colour and replaces whatever the caller gave,
    // so two gray blocks make a picture 16 wide. stored is what goes into the file and shown is
    // what must come out; they differ for the ink formats. The final 3 is the tolerance per
    // sample.
    const auto add = [&](std::string name, JpegPicture jpeg, const std::vector<Bytes>& stored,
                         const std::vector<Bytes>& shown, SampleFormat sample_format) {
        jpeg.width = static_cast<std::uint32_t>(8 * stored.size());
        jpeg.samples = flat_blocks(stored);
        cases.push_back({std::move(name), decode_jpeg, testing::encode_jpeg(jpeg), jpeg.width, 8, sample_format,
                         flat_blocks(shown), 3});
    };
    const std::vector<Bytes> rgb = {{255, 0, 0}, {0, 0, 255}, {64, 64, 64}};
    add("gray", {.width = 8, .height = 8, .color = JpegColor::gray}, {{30}, {220}}, {{30}, {220}}, SampleFormat::gray8);
    add("rgb", {.width = 8, .height = 8, .color = JpegColor::rgb}, rgb, rgb, SampleFormat::rgb8);
    // The same three blocks as the rgb case, stored in several scans. The decoded picture must not
    // depend on that.
    JpegPicture progressive{.width = 8, .height = 8, .color = JpegColor::rgb};
    progressive.progressive = true;
    add("progressive rgb", progressive, rgb, rgb, SampleFormat::rgb8);
    // With an Adobe marker the inks are stored inverted: 255 is no ink.
    add("Adobe CMYK", {.width = 8, .height = 8, .color = JpegColor::cmyk}, {{255, 0, 0, 255}, {0, 0, 255, 255}, {128, 128, 128, 128}}, rgb,
        SampleFormat::rgb8);
    // The inks given are those of the case above, but the file stores them turned into YCCK, so
    // the decoder has a further conversion to undo. An inverted ink times inverted black over 255
    // gives the colour: 128 * 128 / 255 = 64.
    add("Adobe YCCK", {.width = 8, .height = 8, .color = JpegColor::ycck}, {{255, 0, 0, 255}, {0, 0, 255, 255}, {128, 128, 128, 128}}, rgb,
        SampleFormat::rgb8);
    JpegPicture plain{.width = 8, .height = 8, .color = JpegColor::cmyk};
    // Without the marker 255 means full ink. The values are the complements of the Adobe ones, 127
    // for 128, so the same three colours are expected. A decoder that treated both kinds alike
    // would get one of them wrong.
    plain.adobe_marker = false;
    add("plain CMYK", plain, {{0, 255, 255, 0}, {255, 255, 0, 0}, {127, 127, 127, 127}}, rgb, SampleFormat::rgb8);
    return cases;
}

TEST(JpegDecoder, DecodesGrayRgbCmykAndYcck) { check_pixels(jpeg_cases()); }

// ---- GIF ----

std::vector<PixelCase> gif_cases() {
    using testing::GifFrame;
    using testing::GifPicture;
    std::vector<PixelCase> cases;
    // The expected size is passed apart from the GifPicture, as a frame that reaches beyond the
    // screen makes the result larger than the size stated in the file. The result is RGBA for each
    // GIF, also for one without transparency.
    const auto add = [&](std::string name, const GifPicture& gif, std::uint32_t width, std::uint32_t height,
                         Bytes expected) {
        cases.push_back({std::move(name), decode_gif, testing::encode_gif(gif), width, height, SampleFormat::rgba8,
                         std::move(expected)});
    };
    const Bytes palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    {
        GifPicture gif{.width = 3, .height = 2, .palette = palette, .frames = {}};
        // A transparent value of -1 marks no index as transparent. The indices use all four
        // palette entries.
        GifFrame frame{.left = 0, .top = 0, .width = 3, .height = 2, .interlaced = false, .palette = {}, .transparent = -1, .indices = {0, 1, 2, 3, 2, 1}};
        gif.frames = {frame};
        add("one frame", gif, 3, 2,
            {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255, 0, 0, 255, 255, 0, 255, 0, 255});
    }
    {
        // A 2x1 frame with its own colours at (1, 1) on a 4x3 screen; its
        // second pixel is transparent and keeps its entry's colour. The
        // rest of the screen stores no colour.
        GifPicture gif{.width = 4, .height = 3, .palette = palette, .frames = {}};
        GifFrame frame{.left = 1, .top = 1, .width = 2, .height = 1, .interlaced = false, .palette = {10, 20, 30, 40, 50, 60}, .transparent = 1, .indices = {0, 1}};
        // The second frame covers the whole screen with palette entry 2, opaque blue. If the
        // decoder went on to it, nothing of the expected picture would be left.
        GifFrame later{.left = 0, .top = 0, .width = 4, .height = 3, .interlaced = false, .palette = {}, .transparent = -1, .indices = Bytes(12, 2)};
        gif.frames = {frame, later};
        Bytes expected(4 * 3 * 4, 0);
        const Bytes first = {10, 20, 30, 255, 40, 50, 60, 0};
        // Four bytes per pixel on a screen 4 wide: (1, 1) starts at byte (1 * 4 + 1) * 4 = 20. The
        // eight bytes of the frame go there, and the rest of expected stays zero in colour and
        // alpha.
        std::copy(first.begin(), first.end(), expected.begin() + (1 * 4 + 1) * 4);
        add("first frame placed on a transparent screen", gif, 4, 3, expected);
    }
    {
        // A black mark on a transparent white background.
        GifPicture gif{.width = 3, .height = 1, .palette = {255, 255, 255, 0, 0, 0}, .frames = {}};
        // Index 0, the white, is the transparent one. Its pixels keep 255, 255, 255 under alpha 0,
        // so that a later step which ignores alpha still sees a white background and not a black
        // one.
        GifFrame frame{.left = 0, .top = 0, .width = 3, .height = 1, .interlaced = false, .palette = {}, .transparent = 0, .indices = {0, 1, 0}};
        gif.frames = {frame};
        add("a transparent white background stays white", gif, 3, 1, {255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255, 0});
    }
    {
        GifPicture gif{.width = 2, .height = 10, .palette = palette, .frames = {}};
        // Ten rows are enough for each of GIF's four interlace passes to hold at least one: rows 0
        // and 8, row 4, rows 2 and 6, then the odd rows.
        GifFrame frame{.left = 0, .top = 0, .width = 2, .height = 10, .interlaced = true, .palette = {}, .transparent = -1, .indices = {}};
        Bytes expected;
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 2; ++x) {
                // The index depends on the row, so neighbouring rows never look alike and a row in
                // the wrong place is noticed. Both the indices and the expected pixels are filled
                // in display order.
                const int index = (y + x) % 4;
                frame.indices.push_back(static_cast<std::uint8_t>(index));
                expected.insert(expected.end(), palette.begin() + 3 * index, palette.begin() + 3 * index + 3);
                expected.push_back(255);
            }
        }
        gif.frames = {frame};
        add("interlaced rows come back in order", gif, 2, 10, expected);
    }
    {
        GifPicture gif{.width = 2, .height = 2, .palette = {}, .frames = {}};
        // The frame starts at column 1 and is 3x3 on a 2x2 screen, so it needs 1 + 3 = 4 columns
        // and 3 rows. The result is 4x3 with column 0 left untouched, and the colours come from
        // the frame's own palette.
        GifFrame frame{.left = 1, .top = 0, .width = 3, .height = 3, .interlaced = false, .palette = {1, 2, 3, 4, 5, 6}, .transparent = -1, .indices = Bytes(9, 1)};
        gif.frames = {frame};
        Bytes expected(4 * 3 * 4, 0);
        for (int y = 0; y < 3; ++y) {
            for (int x = 1; x < 4; ++x) {
                const Bytes pixel = {4, 5, 6, 255};
                std::copy(pixel.begin(), pixel.end(), expected.begin() + (y * 4 + x) * 4);
            }
        }
        add("a first frame beyond the screen enlarges it", gif, 4, 3, expected);
    }
    return cases;
}

TEST(GifDecoder, GivesTheFirstFrameAsShown) { check_pixels(gif_cases()); }

// ---- WebP ----

Bytes gradient(std::uint32_t width, std::uint32_t height, int channels) {
    Bytes out;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            out.push_back(static_cast<std::uint8_t>(x * 255 / width));
            out.push_back(static_cast<std::uint8_t>(y * 255 / height));
            out.push_back(static_cast<std::uint8_t>((x * y) % 256));
            if (channels == 4) out.push_back(static_cast<std::uint8_t>((x + y) % 3 == 0 ? 0 : 200));
        }
    }
    return out;
}

std::vector<PixelCase> webp_cases() {
    std::vector<PixelCase> cases;
    const Bytes rgb = gradient(7, 5, 3);
    const Bytes rgba = gradient(7, 5, 4);
    cases.push_back({"lossless rgb", decode_webp, testing::encode_webp_lossless(7, 5, 3, rgb), 7, 5, SampleFormat::rgb8, rgb});
    cases.push_back({"lossless rgba keeps colour under zero alpha", decode_webp,
                     testing::encode_webp_lossless(7, 5, 4, rgba), 7, 5, SampleFormat::rgba8, rgba});
    // Lossy pictures cannot be compared with their source, so the expected pixels come from a
    // direct libwebp call on the same file. What is tested is that the decoder passes the
    // library's result on unchanged, and that it picks RGB or RGBA by the file.
    for (const int channels : {3, 4}) {
        const Bytes file = testing::encode_webp_lossy(16, 16, channels, gradient(16, 16, channels), 75.0f);
        int width = 0;
        int height = 0;
        std::uint8_t* direct = channels == 4 ? WebPDecodeRGBA(file.data(), file.size(), &width, &height)
                                             : WebPDecodeRGB(file.data(), file.size(), &width, &height);
        // The buffer belongs to libwebp and has to go back through WebPFree, so it is copied into
        // expected first.
        Bytes expected(direct, direct + static_cast<std::size_t>(width * height * channels));
        WebPFree(direct);
        cases.push_back({"lossy, as libwebp decodes it, channels " + std::to_string(channels), decode_webp, file, 16,
                         16, channels == 4 ? SampleFormat::rgba8 : SampleFormat::rgb8, expected});
    }
    Bytes second = rgba;
    for (auto& b : second) b = static_cast<std::uint8_t>(255 - b);
    Bytes opaque = rgba;
    // The first frame is made fully opaque. Its pixels then do not depend on blending with the
    // canvas, so they can be compared exactly; the second frame is the inverted picture.
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    cases.push_back({"animation gives its first frame", decode_webp,
                     testing::encode_webp_animation(7, 5, {opaque, second}), 7, 5, SampleFormat::rgba8, opaque});
    {
        // A 2x2 frame at (2, 2) on a 5x4 canvas, blended onto it: its
        // transparent pixels keep their colours; the rest of the canvas
        // stores none.
        const Bytes pixels = {10, 20, 30, 0, 255, 255, 255, 0, 1, 2, 3, 255, 200, 100, 50, 128};
        Bytes expected(5 * 4 * 4, 0);
        // The frame's two rows go to separate places on a canvas 5 wide: pixel (2, 2) starts at
        // byte (2 * 5 + 2) * 4 = 48, and (2, 3) one canvas row of 20 bytes later, at 68. Each row
        // takes 8 bytes.
        std::copy(pixels.begin(), pixels.begin() + 8, expected.begin() + (2 * 5 + 2) * 4);
        std::copy(pixels.begin() + 8, pixels.end(), expected.begin() + (3 * 5 + 2) * 4);
        // The offsets are even because WebP stores a frame's position divided by two. Plain
        // blending onto an empty canvas would lose the white under alpha 0, and the half
        // transparent last pixel must also keep its own colour and alpha.
        testing::WebpFrame first{.left = 2, .top = 2, .width = 2, .height = 2, .pixels = pixels, .blend = true};
        // This frame would cover the whole canvas with 99, so its pixels cannot be mistaken for
        // the expected ones.
        testing::WebpFrame later{.left = 0, .top = 0, .width = 5, .height = 4, .pixels = Bytes(5 * 4 * 4, 99)};
        cases.push_back({"animation frame keeps colours under zero alpha", decode_webp,
                         testing::make_webp_animation(5, 4, {first, later}), 5, 4, SampleFormat::rgba8, expected});
    }
    return cases;
}

TEST(WebPDecoder, DecodesStillPicturesAndFirstFrames) { check_pixels(webp_cases()); }

// ---- TIFF ----

std::vector<PixelCase> tiff_cases() {
    using testing::TiffPicture;
    std::vector<PixelCase> cases;
    // The expected width and height are those of the TiffPicture, also for the orientation cases:
    // the two orientations used mirror the picture but do not swap its sides.
    const auto add = [&](std::string name, const TiffPicture& tiff, SampleFormat sample_format, Bytes expected) {
        cases.push_back({std::move(name), decode_tiff, testing::encode_tiff(tiff), tiff.width, tiff.height, sample_format,
                         std::move(expected)});
    };
    const std::uint16_t gray = 1;    // PHOTOMETRIC_MINISBLACK
    const std::uint16_t white = 0;   // PHOTOMETRIC_MINISWHITE
    const std::uint16_t rgb = 2;     // PHOTOMETRIC_RGB
    const std::uint16_t palette = 3; // PHOTOMETRIC_PALETTE
    const std::uint16_t ieee = 3;    // SAMPLEFORMAT_IEEEFP
    // Kinds of extra sample: 1 is alpha already multiplied into the colours, 2 is alpha kept apart
    // from them. A value of 0 leaves the meaning open.
    const std::uint16_t assoc = 1, unassoc = 2;

    const Bytes rgb6 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};  // 3x2
    add("gray8", {.width = 3, .height = 2, .photometric = gray, .bits = 8, .samples_per_pixel = 1, .sample_format = 1, .extra_sample = 0, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = {0, 50, 100, 150, 200, 255}}, SampleFormat::gray8,
        {0, 50, 100, 150, 200, 255});
    add("gray16", {.width = 2, .height = 1, .photometric = gray, .bits = 16, .samples_per_pixel = 1, .sample_format = 1, .extra_sample = 0, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = bytes_of<std::uint16_t>({0x1234, 0xfedc})},
        SampleFormat::gray16, bytes_of<std::uint16_t>({0x1234, 0xfedc}));
    // Associated alpha with a gray of 9 under alpha 0: the expected samples equal the stored ones,
    // so the decoder must not divide by alpha or otherwise change the gray.
    add("gray-alpha16", {.width = 1, .height = 1, .photometric = gray, .bits = 16, .samples_per_pixel = 2, .sample_format = 1, .extra_sample = assoc, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = bytes_of<std::uint16_t>({9, 0})},
        SampleFormat::gray_alpha16, bytes_of<std::uint16_t>({9, 0}));
    add("rgb8", {.width = 3, .height = 2, .photometric = rgb, .bits = 8, .samples_per_pixel = 3, .sample_format = 1, .extra_sample = 0, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = rgb6}, SampleFormat::rgb8, rgb6);
    add("rgb16", {.width = 1, .height = 1, .photometric = rgb, .bits = 16, .samples_per_pixel = 3, .sample_format = 1, .extra_sample = 0, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = bytes_of<std::uint16_t>({1, 0x8000, 0xffff})},
        SampleFormat::rgb16, bytes_of<std::uint16_t>({1, 0x8000, 0xffff}));
    add("rgba8 keeps colour under zero alpha", {.width = 2, .height = 1, .photometric = rgb, .bits = 8, .samples_per_pixel = 4, .sample_format = 1, .extra_sample = unassoc, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = {10, 20, 30, 0, 1, 2, 3, 255}},
        SampleFormat::rgba8, {10, 20, 30, 0, 1, 2, 3, 255});
    // Each stored pixel has four samples and three are expected. The values 99 and 98 must vanish
    // without moving the samples of the next pixel.
    add("an extra sample that is not alpha is dropped", {.width = 2, .height = 1, .photometric = rgb, .bits = 8, .samples_per_pixel = 4, .sample_format = 1, .extra_sample = 0 /* unspecified */, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = {10, 20, 30, 99, 1, 2, 3, 98}}, SampleFormat::rgb8, {10, 20, 30, 1, 2, 3});
    // In the file each channel lies in a plane of its own, while the expected samples are
    // interleaved. The decoder has to gather them from the three planes.
    add("separate planes", {.width = 3, .height = 2, .photometric = rgb, .bits = 8, .samples_per_pixel = 3, .sample_format = 1, .extra_sample = 0, .separate_planes = true, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = rgb6}, SampleFormat::rgb8, rgb6);
    {
        // 20x18 in 16x16 tiles: three of the four tiles are partial.
        TiffPicture tiff{.width = 20, .height = 18, .photometric = rgb, .bits = 8, .samples_per_pixel = 3, .sample_format = 1, .extra_sample = 0, .separate_planes = false, .tile_size = 16, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = gradient(20, 18, 3)};
        add("tiles", tiff, SampleFormat::rgb8, tiff.samples);
        // The same picture once more with a set of tiles per channel, which combines the cropping
        // at the right and bottom edges with the interleaving of planes.
        tiff.separate_planes = true;
        add("tiles in separate planes", tiff, SampleFormat::rgb8, tiff.samples);
    }
    {
        // One row per strip gives seven strips, each compressed on its own, so the decoder has to
        // start the codec again for each row.
        TiffPicture tiff{.width = 9, .height = 7, .photometric = rgb, .bits = 8, .samples_per_pixel = 3, .sample_format = 1, .extra_sample = 0, .separate_planes = false, .tile_size = 0, .rows_per_strip = 1, .compression = 5 /* LZW */, .orientation = 1, .colormap = {}, .samples = gradient(9, 7, 3)};
        add("LZW, one row per strip", tiff, SampleFormat::rgb8, tiff.samples);
        tiff.compression = 8;  // Deflate
        // Seven rows in strips of three make strips of 3, 3 and 1 rows. The last one decodes to
        // fewer bytes than the others, and a decoder must not ask for more than it holds.
        tiff.rows_per_strip = 3;
        add("Deflate, a short last strip", tiff, SampleFormat::rgb8, tiff.samples);
    }
    // Values below 0 and above 1 must come through unclamped, as the comparison is of the exact
    // bytes of the floats.
    add("float rgb", {.width = 2, .height = 1, .photometric = rgb, .bits = 32, .samples_per_pixel = 3, .sample_format = ieee, .extra_sample = 0, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = bytes_of<float>({0.25f, -1.0f, 2.0f, 0.2f, 0.5f, 1.0f})},
        SampleFormat::rgb_float, bytes_of<float>({0.25f, -1.0f, 2.0f, 0.2f, 0.5f, 1.0f}));
    add("float gray spreads over rgb", {.width = 2, .height = 1, .photometric = gray, .bits = 32, .samples_per_pixel = 1, .sample_format = ieee, .extra_sample = 0, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = bytes_of<float>({0.25f, 0.75f})},
        SampleFormat::rgb_float, bytes_of<float>({0.25f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f}));
    // The gray value goes into red, green and blue, and the extra sample becomes the fourth
    // channel. The colour 0.5 stays under an alpha of 0.
    add("float gray with alpha", {.width = 1, .height = 1, .photometric = gray, .bits = 32, .samples_per_pixel = 2, .sample_format = ieee, .extra_sample = unassoc, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = bytes_of<float>({0.5f, 0.0f})},
        SampleFormat::rgba_float, bytes_of<float>({0.5f, 0.5f, 0.5f, 0.0f}));
    // 0.2 has to become the float nearest to it, and 1e300 lies above the largest float, so
    // infinity is expected in its place.
    add("double samples narrowed", {.width = 2, .height = 1, .photometric = gray, .bits = 64, .samples_per_pixel = 1, .sample_format = ieee, .extra_sample = 0, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = bytes_of<double>({0.2, 1e300})},
        SampleFormat::rgb_float, bytes_of<float>({0.2f, 0.2f, 0.2f, INFINITY, INFINITY, INFINITY}));
    // Half floats 1.0, 0.5, -2.0, a subnormal (2^-24), +inf, 0.
    add("half samples widened", {.width = 2, .height = 1, .photometric = rgb, .bits = 16, .samples_per_pixel = 3, .sample_format = ieee, .extra_sample = 0, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = bytes_of<std::uint16_t>({0x3c00, 0x3800, 0xc000, 0x0001, 0x7c00, 0x0000})},
        SampleFormat::rgb_float, bytes_of<float>({1.0f, 0.5f, -2.0f, std::ldexp(1.0f, -24), INFINITY, 0.0f}));
    {
        TiffPicture tiff{.width = 3, .height = 1, .photometric = palette, .bits = 8, .samples_per_pixel = 1, .sample_format = 1, .extra_sample = 0, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = {0, 2, 1}};
        // A TIFF colour map holds 256 reds, then 256 greens, then 256 blues, each 16 bits wide.
        // Entry i is found at i, 256 + i and 512 + i. The value 0x8080 becomes 128 at 8 bits.
        tiff.colormap.assign(3 * 256, 0);
        tiff.colormap[0] = 0xffff;            // entry 0: red
        tiff.colormap[256 + 1] = 0x8080;      // entry 1: half green
        tiff.colormap[512 + 2] = 0xffff;      // entry 2: blue
        add("palette through the RGBA interface", tiff, SampleFormat::rgba8,
            {255, 0, 0, 255, 0, 0, 255, 255, 0, 128, 0, 255});
    }
    // Ten pixels at one bit take two bytes with six bits unused, so the row must end by its width
    // and not by its bytes. In a picture where 0 is white, bit 0 gives 255 and bit 1 gives 0.
    add("bilevel min-is-white", {.width = 10, .height = 1, .photometric = white, .bits = 1, .samples_per_pixel = 1, .sample_format = 1, .extra_sample = 0, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = pack({0, 1, 0, 0, 1, 1, 0, 1, 0, 1}, 10, 1)},
        SampleFormat::rgba8,
        [] {
            Bytes out;
            for (const int bit : {0, 1, 0, 0, 1, 1, 0, 1, 0, 1}) {
                const std::uint8_t v = bit ? 0 : 255;
                out.insert(out.end(), {v, v, v, 255});
            }
            return out;
        }());
    {
        // Orientation 4 says that the first stored row is the bottom one. The samples are stored
        // as they are in rgb6, so the picture shown has its two rows exchanged.
        TiffPicture tiff{.width = 3, .height = 2, .photometric = rgb, .bits = 8, .samples_per_pixel = 3, .sample_format = 1, .extra_sample = 0, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 4 /* bottom-left */, .colormap = {}, .samples = rgb6};
        add("bottom-left orientation flips rows", tiff, SampleFormat::rgb8,
            {10, 11, 12, 13, 14, 15, 16, 17, 18, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        // With orientation 2 the first stored column is the right one. Pixels change places within
        // a row, but the three samples of a pixel keep their order: 7, 8, 9 comes before 4, 5, 6.
        tiff.orientation = 2;  // top-right
        add("top-right orientation flips columns", tiff, SampleFormat::rgb8,
            {7, 8, 9, 4, 5, 6, 1, 2, 3, 16, 17, 18, 13, 14, 15, 10, 11, 12});
        // The orientation goes back to normal before the second page is added, as the object still
        // holds the value set for the case before.
        tiff.orientation = 1;
        tiff.add_second_page = true;
        add("the first page of two", tiff, SampleFormat::rgb8, rgb6);
    }
    return cases;
}

TEST(TiffDecoder, DecodesSamplesDirectlyAndTheRestThroughRgba) { check_pixels(tiff_cases()); }

// ---- OpenEXR ----

std::vector<PixelCase> exr_cases() {
    using testing::ExrPicture;
    std::vector<PixelCase> cases;
    // The expected values are floats whatever the file stores, since halves are widened. They are
    // turned into bytes because check_pixels compares bytes.
    const auto add = [&](std::string name, const ExrPicture& exr, SampleFormat sample_format, const std::vector<float>& expected) {
        cases.push_back({std::move(name), decode_exr, testing::encode_exr(exr), exr.width, exr.height, sample_format,
                         bytes_of(expected)});
    };
    // Values a half holds exactly.
    const std::vector<float> r = {0.5f, 0.25f, 1.0f, 2.0f}, g = {0.0f, 0.125f, 0.75f, -1.0f}, b = {1.5f, 0.0f, 0.5f, 4.0f};
    // Takes one list per channel and returns them pixel by pixel: two channels {1, 2} and {3, 4}
    // give 1, 3, 2, 4. At least one channel must be given, and none may be shorter than the first.
    const auto interleave = [](std::vector<std::vector<float>> channels) {
        std::vector<float> out;
        for (std::size_t i = 0; i < channels[0].size(); ++i) {
            for (const auto& c : channels) out.push_back(c[i]);
        }
        return out;
    };
    // The boolean of a channel is true for half and false for float samples. The channels are
    // listed here as R, G, B and must come out in that order, however the file arranges them.
    add("half rgb widened", {.width = 2, .height = 2, .origin_x = 0, .origin_y = 0, .tiled = false, .channels = {{"R", true, r}, {"G", true, g}, {"B", true, b}}}, SampleFormat::rgb_float,
        interleave({r, g, b}));
    // 0.2, 0.3 and 0.7 have no exact half representation, so these values come back unchanged only
    // if the float channels are never narrowed on the way.
    const std::vector<float> a = {0.0f, 1.0f, 0.2f, 0.9f}, fr = {0.2f, 0.3f, 1e-3f, 0.7f};
    add("float rgba", {.width = 2, .height = 2, .origin_x = 0, .origin_y = 0, .tiled = false, .channels = {{"R", false, fr}, {"G", false, g}, {"B", false, b}, {"A", false, a}}},
        SampleFormat::rgba_float, interleave({fr, g, b, a}));
    add("a missing colour channel reads as 0", {.width = 2, .height = 2, .origin_x = 0, .origin_y = 0, .tiled = false, .channels = {{"R", true, r}}}, SampleFormat::rgb_float,
        interleave({r, {0, 0, 0, 0}, {0, 0, 0, 0}}));
    // The pixel at (5, -3) must become the first one of the result. A decoder that took window
    // coordinates for positions in its buffer would write in the wrong place.
    add("data window away from the origin", {.width = 2, .height = 2, .origin_x = 5, .origin_y = -3, .tiled = false, .channels = {{"R", true, r}, {"G", true, g}, {"B", true, b}}},
        SampleFormat::rgb_float, interleave({r, g, b}));
    {
        std::vector<float> values;
        // Multiples of 1/32 below 1 are exact in a half too. The blue channel is stored as half
        // and the others as float, and all three must still give the same numbers.
        for (int i = 0; i < 30; ++i) values.push_back(static_cast<float>(i) / 32.0f);
        add("tiled, partial tiles", {.width = 5, .height = 6, .origin_x = 0, .origin_y = 0, .tiled = true, .channels = {{"R", false, values}, {"G", false, values}, {"B", true, values}}},
            SampleFormat::rgb_float, interleave({values, values, values}));
    }
    add("the first part of a multi-part file", {.width = 2, .height = 2, .origin_x = 0, .origin_y = 0, .tiled = false, .channels = {{"R", true, r}, {"G", true, g}, {"B", true, b}}, .add_second_part = true},
        SampleFormat::rgb_float, interleave({r, g, b}));
    // A file with Y alone is spread over the three colour channels, as gray floats in TIFF are.
    add("luminance only", {.width = 2, .height = 2, .origin_x = 0, .origin_y = 0, .tiled = false, .channels = {{"Y", true, r}}}, SampleFormat::rgb_float, interleave({r, r, r}));
    return cases;
}

TEST(ExrDecoder, DecodesToFloats) { check_pixels(exr_cases()); }

// ---- QOI ----

std::vector<PixelCase> qoi_cases() {
    std::vector<PixelCase> cases;
    const Bytes rgb = gradient(7, 5, 3);
    const Bytes rgba = gradient(7, 5, 4);
    cases.push_back({"rgb", decode_qoi, testing::encode_qoi(7, 5, 3, rgb), 7, 5, SampleFormat::rgb8, rgb});
    cases.push_back({"rgba keeps colour under zero alpha", decode_qoi, testing::encode_qoi(7, 5, 4, rgba), 7, 5,
                     SampleFormat::rgba8, rgba});
    Bytes runs(100 * 3, 42);  // longer than one run chunk can say
    // Byte 299 is the last channel of the hundredth pixel, so the run ends one pixel early. After
    // the first pixel come 98 repeats, and as a QOI run chunk holds 62 at most, it takes two
    // chunks: 62 and 36.
    runs[299] = 7;
    cases.push_back({"long runs", decode_qoi, testing::encode_qoi(100, 1, 3, runs), 100, 1, SampleFormat::rgb8, runs});
    return cases;
}

TEST(QoiDecoder, DecodesBothChannelCounts) { check_pixels(qoi_cases()); }

// ---- Damaged files ----

std::vector<PixelCase> all_cases() {
    // Collects the cases of the seven formats. Each call builds and encodes the pictures anew, so
    // a test that needs them more than once keeps its own list.
    std::vector<PixelCase> all;
    for (auto cases : {png_cases(), jpeg_cases(), gif_cases(), webp_cases(), tiff_cases(), exr_cases(), qoi_cases()}) {
        all.insert(all.end(), cases.begin(), cases.end());
    }
    return all;
}

// Every strict prefix of a good file either fails or, where the cut only
// took bytes after the picture, decodes to the very same picture: missing
// data is never made up.
TEST(LibraryDecoders, AFileCutShortNeverBecomesADifferentPicture) {
    for (const PixelCase& c : all_cases()) {
        SCOPED_TRACE(c.name);
        auto whole = decode(c.decode, c.file);
        ASSERT_TRUE(whole);
        // The length starts at 0, so the empty file is included, and stops one short of the whole
        // file. Each prefix is decoded from scratch, which costs time in proportion to the square
        // of the file size; the pictures of the cases are small for that reason to matter little.
        for (std::size_t length = 0; length < c.file.size(); ++length) {
            const Bytes prefix(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(length));
            auto cut = decode(c.decode, prefix);
            if (!cut) {
                // A prefix in memory has no file that could fail to be read. The end of the data
                // has to be reported as damage or truncation and not as an input error.
                EXPECT_NE(cut.error().kind, DecodeErrorKind::io) << length;
                continue;
            }
            EXPECT_EQ(cut->width, whole->width) << length;
            EXPECT_EQ(cut->height, whole->height) << length;
            // A cut that still decodes is allowed if it gives the same samples, for instance when
            // only a closing marker is gone. An ASSERT here stops at the first cut that differs,
            // so a bad decoder does not print one failure for each length.
            ASSERT_EQ(cut->samples, whole->samples) << "cut at " << length << " of " << c.file.size();
        }
    }
}

// JPEG and PNG hand 8-bit RGB rows to a feed as they come; whatever they
// hand over or not, with a feed every picture, and every strict prefix of
// one, decodes or fails exactly as without.
TEST(LibraryDecoders, WithAFeedAsWithout) {
    std::vector<PixelCase> cases = png_cases();
    // The list returned by jpeg_cases() lives until the loop ends, so its elements can be moved
    // out instead of copied.
    for (PixelCase& c : jpeg_cases()) cases.push_back(std::move(c));
    int fed = 0;
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Unlike the cut test above, this loop goes up to and including the full length, so the
        // undamaged file is also decoded both ways.
        for (std::size_t length = 0; length <= c.file.size(); ++length) {
            const Bytes prefix(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(length));
            const auto plain = decode(c.decode, prefix);
            bool was_fed = false;
            const auto through_feed = decode_fed(c.decode, prefix, &was_fed);
            ASSERT_EQ(plain.has_value(), through_feed.has_value()) << "cut at " << length;
            if (!plain) {
                // The wording must agree as well as the failure. A feed may not turn one error
                // into another, since the text is what the user reads.
                EXPECT_EQ(decode_error_text(through_feed.error(), "X"), decode_error_text(plain.error(), "X"));
                continue;
            }
            EXPECT_EQ(through_feed->sample_format, plain->sample_format);
            ASSERT_EQ(through_feed->samples, plain->samples) << "cut at " << length;
            // Counts decodes whose picture went through the feed, successful cuts included, and
            // not distinct cases.
            if (was_fed) ++fed;
        }
    }
    // Without this the test could pass with no feed ever in use, because decode_fed falls back to
    // comparing like with like.
    EXPECT_GT(fed, 3) << "some of the cases must go through the feed";
}

// What a decoder hands a sink, as the reader sees it at each moment: the
// rows it was told are done, copied the moment it was told, never later.
struct RowsAsTold {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Samples bytes;       // the picture's memory, which the decoder writes on into
    Bytes told;          // rows copied at each rows_done, in order
    // The count last reported, which is also the number of rows already in told. The next report
    // copies from here on.
    std::uint32_t rows = 0;
    bool begun = false;
    bool in_order = true;  // every count larger than the one before, none past the height
};

// Makes a sink that writes into record. The sink keeps only a pointer to it, so the record has to
// outlive every use of the sink. The functions capture nothing and get the record back through
// their first argument.
RowSink recording_sink(RowsAsTold& record) {
    RowSink sink;
    sink.reader = &record;
    sink.begin = [](void* reader, std::uint32_t width, std::uint32_t height, Samples bytes) {
        auto& r = *static_cast<RowsAsTold*>(reader);
        r.begun = true;
        r.width = width;
        r.height = height;
        // The record takes over the handle to the pixels and keeps it, so the memory can still be
        // read in each later rows_done call while the decoder goes on filling it.
        r.bytes = std::move(bytes);
    };
    sink.rows_done = [](void* reader, std::uint32_t rows) {
        auto& r = *static_cast<RowsAsTold*>(reader);
        if (!r.begun) return;  // a picture the sink does not take
        // The count is a running total and not a number of new rows. One that does not grow, or
        // that passes the height, is noted and not copied; copying it would read a reversed range
        // or run past the end of the pixels.
        if (rows <= r.rows || rows > r.height) {
            r.in_order = false;
            return;
        }
        // Three bytes per pixel, as the pictures that reach a sink are 8-bit RGB.
        const std::size_t row_bytes = std::size_t{r.width} * 3;
        // Copies the rows from the last count up to the new one. After 2 and then 5 these are rows
        // 2, 3 and 4. The copy is made now because a row that the decoder still changed afterwards
        // would look right if it were read at the end.
        r.told.insert(r.told.end(), r.bytes.data() + r.rows * row_bytes, r.bytes.data() + rows * row_bytes);
        r.rows = rows;
    };
    return sink;
}

// Every layout a streaming decoder turns into 8-bit RGB on the way (JPEG's
// RGB, YCbCr, CMYK and YCCK, PNG's RGB and palettes): a row must hold its
// final colours the moment it is said to be done, as the dithering may take
// it at once, on another thread. Cut copies too: what was told before the
// decoder gave up must be the whole picture's rows.
TEST(LibraryDecoders, RowsAreFinalTheMomentTheyAreHandedOn) {
    std::vector<PixelCase> cases = png_cases();
    for (PixelCase& c : jpeg_cases()) cases.push_back(std::move(c));
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The list holds PNG and JPEG cases only, so whatever is not PNG is JPEG.
        const FeedFunction feeder = c.decode == decode_png ? feed_png : feed_jpeg;
        const auto whole = decode(c.decode, c.file);
        ASSERT_TRUE(whole) << decode_error_text(whole.error(), "X");
        // Tries the whole file and then three quarters of the length each time: 100, 75, 56, 42
        // and so on. A length of 1 goes to 0, which is tried as well, and the check at the end of
        // the loop then breaks off, as 0 would repeat for ever.
        for (std::size_t length = c.file.size();; length = length * 3 / 4) {
            const Bytes prefix(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(length));
            RowsAsTold record;
            const RowSink sink = recording_sink(record);
            ByteSource source = memory_source(prefix);
            const auto fed = feeder(source, Limits{}, &sink);
            EXPECT_TRUE(record.in_order) << "cut at " << length;
            if (record.begun) {
                ASSERT_EQ(whole->sample_format, SampleFormat::rgb8);
                // The comparison below walks through all of told, so told may not be longer than
                // the samples it is held against.
                ASSERT_LE(record.told.size(), whole->samples.size());
                // Rows are told from the top, so what was collected must equal the start of the
                // whole picture. For a cut file this is the point of the check: a decoder may hand
                // on fewer rows but no wrong ones.
                EXPECT_TRUE(std::equal(record.told.begin(), record.told.end(), whole->samples.begin()))
                    << "cut at " << length << ": a row was handed on before it held its colours";
                // Only a successful decode has to have reported each row. After a failure the
                // count may stop anywhere.
                if (fed) {
                    EXPECT_EQ(record.rows, record.height) << "every row told before the decoder returned";
                }
            } else if (length == c.file.size()) {
                // An interlaced PNG has no finished rows until its last pass, so it may bypass the
                // sink. It is recognised by the word in the case's name, so a new interlaced case
                // needs that word too.
                const bool in_order = c.name.find("interlaced") == std::string::npos;
                EXPECT_FALSE(whole->sample_format == SampleFormat::rgb8 && in_order)
                    << "8-bit RGB read in order goes through the sink";
            }
            if (length == 0) break;
        }
    }
}

// From a file, every picture decodes as it does from memory, whatever
// follows it in the file: the decoders read through the file as the
// libraries ask, skip what they pass over, and stop at the picture's end.
TEST(LibraryDecoders, ReadFromAFileAsFromMemory) {
    std::vector<PixelCase> cases = all_cases();
    {
        // A marker libjpeg passes over, longer than what it reads at a time.
        const PixelCase& rgb = cases.at(static_cast<std::size_t>(
            std::find_if(cases.begin(), cases.end(), [](const PixelCase& c) { return c.decode == decode_jpeg; }) -
            cases.begin()));
        // The first JPEG case is copied and given another segment, and its expected picture stays
        // the same.
        PixelCase padded = rgb;
        padded.name = rgb.name + ", after a marker of 60000 bytes";
        // An application segment. Its length field counts its own two bytes as well as the
        // content, which makes 60002, with the high byte first: 234 and 98.
        Bytes marker = {0xFF, 0xEF, 60002 >> 8, 60002 & 0xFF};
        marker.resize(marker.size() + 60000, 'm');
        // The insertion point is byte 2, right after the start marker that opens each JPEG, where
        // a segment of this kind is allowed.
        padded.file.insert(padded.file.begin() + 2, marker.begin(), marker.end());
        cases.push_back(std::move(padded));
    }
    testing::TempDir dir;
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.write("picture", std::string_view(reinterpret_cast<const char*>(c.file.data()), c.file.size()));
        // Growing the file fills it with zeros. A decoder that looks for its data from the end, or
        // takes whatever follows the picture as part of it, gives a different result from the one
        // in memory.
        std::filesystem::resize_file(path, c.file.size() + (1u << 20));  // a megabyte of zeros after it
        std::FILE* file = std::fopen(path.string().c_str(), "rb");
        ASSERT_NE(file, nullptr);
        ByteSource source;
        // The source is given the open file here, and the test itself closes it after the decoder
        // has returned.
        source.file = file;
        auto from_file = c.decode(source, Limits{});
        // Closed before the first ASSERT below, since a failed ASSERT leaves the test at once and
        // the file would stay open.
        std::fclose(file);
        auto from_memory = decode(c.decode, c.file);
        ASSERT_TRUE(from_memory) << decode_error_text(from_memory.error(), "X");
        ASSERT_TRUE(from_file) << decode_error_text(from_file.error(), "X");
        EXPECT_EQ(from_file->width, from_memory->width);
        EXPECT_EQ(from_file->height, from_memory->height);
        EXPECT_EQ(from_file->sample_format, from_memory->sample_format);
        EXPECT_EQ(from_file->samples, from_memory->samples);
    }
}

// What a decoder's library may use besides the picture is what the picture
// leaves of the allowance: the same file decodes with room to spare and
// fails when the allowance is cut down to the picture and a little more.
TEST(LibraryDecoders, WorkingMemoryIsHeldToWhatThePictureLeaves) {
    testing::JpegPicture progressive{.width = 64, .height = 64, .color = testing::JpegColor::rgb,
                                     .samples = gradient(64, 64, 3)};
    // A progressive file spreads each coefficient over several scans, so libjpeg has to keep those
    // of the whole picture until the last one. That makes its working memory grow with the
    // picture.
    progressive.progressive = true;
    // One compressed strip holding all 64 rows (libtiff would cut an
    // uncompressed one into smaller pieces as it reads).
    testing::TiffPicture one_strip{.width = 64, .height = 64, .photometric = 2, .bits = 8, .samples_per_pixel = 3,
                                   .rows_per_strip = 64, .compression = 8, .samples = gradient(64, 64, 3)};
    // Four chunks of 16 rows each (zip compression): a table of 32 bytes.
    std::vector<float> column(64, 0.5f);
    testing::ExrPicture tall{.width = 1, .height = 64, .channels = {{"R", false, column}, {"G", false, column}, {"B", false, column}}};
    // 64 x 16 pixels fill exactly one chunk of 16 rows, so the need of a single chunk can be
    // worked out without a remainder.
    std::vector<float> row(64 * 16, 0.25f);
    testing::ExrPicture wide{.width = 64, .height = 16, .channels = {{"R", false, row}, {"G", false, row}, {"B", false, row}}};
    const Bytes webp_file = testing::encode_webp_lossless(8, 8, 3, gradient(8, 8, 3));
    // Every pixel of its own alpha: five bytes of stream each.
    Bytes translucent = gradient(8, 8, 4);
    // The alpha bytes become 3, 7, 11 and so on up to 255. With 64 pixels none repeats, so no
    // pixel can be stored as a run or as a small difference from the last. At five bytes each the
    // stream takes at least 320 bytes, more than the 256 of the decoded picture.
    for (std::size_t i = 3; i < translucent.size(); i += 4) translucent[i] = static_cast<std::uint8_t>(i);
    const Bytes qoi_file = testing::encode_qoi(8, 8, 4, translucent);
    // decoded_size is the picture itself and tight an amount of working memory just below what the
    // decoder needs, in most rows by a single byte. The allowance of the failing run is the sum of
    // the two.
    struct Case {
        const char* name;
        DecodeFunction decode;
        Bytes file;
        std::uint64_t decoded_size;
        std::uint64_t tight;  // working memory that is too little
    };
    // In the strip row 64 * 64 * 3 = 12288 bytes are needed for the inflated strip and 12287 are
    // left. The chunk table needs 4 * 8 = 32 bytes and gets 31. The WebP pixel row needs the file
    // plus 4 * 8 * (8 + 17) = 800 bytes. If a library update changes what it allocates, these
    // numbers are what has to follow.
    const Case cases[] = {
        {"progressive jpeg coefficients", decode_jpeg, testing::encode_jpeg(progressive), 64 * 64 * 3, 1000},
        {"tiff strip", decode_tiff, testing::encode_tiff(one_strip), 64 * 64 * 3, 64 * 64 * 3 - 1},
        {"exr chunk table", decode_exr, testing::encode_exr(tall), 64 * 12, 31},
        // Sixteen rows of 64 a chunk, held compressed and decompressed.
        {"exr chunk", decode_exr, testing::encode_exr(wide), 64 * 16 * 12, 2 * 64 * 16 * 12 - 1},
        // qoi.h decodes into a copy of its own.
        {"qoi copy", decode_qoi, testing::encode_qoi(8, 8, 3, gradient(8, 8, 3)), 8 * 8 * 3, 8 * 8 * 3 - 1},
        // libwebp and qoi.h decode from memory: the file they are handed is
        // held beside the picture.
        {"webp container", decode_webp, webp_file, 8 * 8 * 3, webp_file.size() - 1},
        // A lossless picture is first decoded into libwebp's own 32-bit
        // pixels, with 17 rows of cache.
        {"webp lossless pixels", decode_webp, webp_file, 8 * 8 * 3, webp_file.size() + 4 * 8 * (8 + 17) - 1},
        {"qoi stream longer than the picture", decode_qoi, qoi_file, 8 * 8 * 4, qoi_file.size() - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteSource roomy_source = memory_source(c.file);
        // Four MiB beyond the picture is plenty for pictures this small. This run shows that the
        // file itself is good, so the failure below can only come from the smaller allowance.
        auto roomy = c.decode(roomy_source, Limits{c.decoded_size + 4 * 1024 * 1024});
        EXPECT_TRUE(roomy) << decode_error_text(roomy.error(), "X");
        ByteSource tight_source = memory_source(c.file);
        // A new source is made for the second run, as the first one may have been read to its end.
        auto tight = c.decode(tight_source, Limits{c.decoded_size + c.tight});
        ASSERT_FALSE(tight);
        // The exact text matters: running out of the allowance must not be reported as a damaged
        // file or as a truncated one.
        EXPECT_EQ(decode_error_text(tight.error(), "X"), "Memory limit exceeded");
    }
    // What fuzzing found: a bare lossless bitstream of 147 bytes for a picture
    // of 14082 x 9537 pixels, which fits the allowance as 8-bit RGB (403 MB)
    // but had libwebp ask for 538 MB more.
    const Bytes found = {
        0x2f, 0x01, 0x37, 0x50, 0x09, 0xe8, 0xec, 0xec, 0xec, 0xec, 0xec, 0xec, 0xec, 0xec, 0xec, 0x13,
        0xc9, 0xc9, 0xc9, 0x09, 0xe8, 0xec, 0xec, 0xec, 0xec, 0xec, 0xec, 0xec, 0xec, 0xec, 0x13, 0xc9,
        0xc9, 0xc9, 0xc9, 0xc9, 0xc9, 0x3c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c,
        0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x00, 0x00, 0x9c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9c, 0x9c, 0x9c, 0x9c, 0xc9, 0xc9, 0xc9,
        0x3c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c,
        0x9c, 0x9c, 0x00, 0x00, 0x9c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x9c, 0x00, 0x00, 0x00, 0x01, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x3c, 0x3c,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa2, 0x8b, 0xe3, 0x00, 0xff, 0x01, 0x00, 0x00, 0x00,
        0x9a, 0x0f, 0x00,
    };
    // Runs under the default limits. The picture alone would fit them, so the decoder has to count
    // libwebp's own buffers too before it lets the library start.
    auto picture = decode(decode_webp, found);
    ASSERT_FALSE(picture);
    EXPECT_EQ(decode_error_text(picture.error(), "WebP"), "Memory limit exceeded");
}

// keep must not exceed the size of the file, as resize would then add zeros instead of cutting.
Bytes cut(Bytes file, std::size_t keep) {
    file.resize(keep);
    return file;
}

// Works on its own copy of the file. at() throws for an offset outside it, so a wrong offset in a
// case fails loudly instead of writing elsewhere.
Bytes with_byte(Bytes file, std::size_t at, std::uint8_t value) {
    file.at(at) = value;
    return file;
}

// XOR with a value other than 0 changes the byte whatever it was, so the result is sure to differ
// from the original, as setting a fixed value would not be.
Bytes with_byte_flipped(Bytes file, std::size_t at) {
    file.at(at) ^= 0x5a;
    return file;
}

// format_name is the name decode_error_text puts into the message. expected is the complete text,
// so a change of wording in a decoder or in a library shows up as a failure.
struct ErrorCase {
    const char* name;
    DecodeFunction decode;
    const char* format_name;
    Bytes file;
    std::string expected;
};

TEST(LibraryDecoders, DamagedFilesFailWithTheirOwnText) {
    // Fetches the file of a case by its name. A renamed case throws here and stops the test, so no
    // damage is tried on an empty file.
    const auto find = [](const std::vector<PixelCase>& cases, const std::string& name) {
        for (const auto& c : cases) {
            if (c.name == name) return c.file;
        }
        throw std::runtime_error("no case " + name);
    };
    const Bytes png = find(png_cases(), "rgb8");
    const Bytes jpeg = find(jpeg_cases(), "rgb");
    const Bytes gif = find(gif_cases(), "one frame");
    const Bytes webp = find(webp_cases(), "lossless rgb");
    const Bytes animation = find(webp_cases(), "animation gives its first frame");
    const Bytes tiff = find(tiff_cases(), "rgb8");
    const Bytes exr = find(exr_cases(), "half rgb widened");
    const Bytes qoi = find(qoi_cases(), "rgb");
    const std::string truncated = "failed to fill whole buffer";
    // After the screen descriptor and the global colour table: the image
    // descriptor (10 bytes), then the LZW minimum code size.
    const std::size_t gif_code_size = 13 + (gif[10] & 0x80 ? 3u << ((gif[10] & 7) + 1) : 0) + 10;

    // The checksums a file carries over its picture data: a PNG's chunk CRC
    // and the zlib stream's Adler-32 at the end of its data, also when that
    // trailer sits in an IDAT chunk of its own; a Deflate TIFF strip's
    // Adler-32.
    const testing::FilePlace idat = testing::png_chunk_data(png, "IDAT");
    // The last four bytes of the image data, the zlib checksum, are moved into a chunk of their
    // own. The offset below counts back from the data of IEND: 8 bytes for that chunk's length and
    // type, and one more to reach the last CRC byte of the chunk before. Four bytes before that
    // lies the last byte of the checksum itself.
    const Bytes png_split = testing::split_png_data(png, 4);
    // The last byte of the trailer chunk's CRC, the last chunk before IEND.
    const std::size_t trailer_crc = testing::png_chunk_data(png_split, "IEND").offset - 9;
    // Seven rows per strip put the whole picture into one strip, so there is a single Deflate
    // stream with its checksum at the very end of the strip. It is the last byte of this that is
    // changed at the end of the test.
    testing::TiffPicture deflate_tiff{.width = 9, .height = 7, .photometric = 2, .bits = 8, .samples_per_pixel = 3,
                                      .rows_per_strip = 7, .compression = 8, .samples = Bytes(9 * 7 * 3, 77)};
    const Bytes deflated = testing::encode_tiff(deflate_tiff);
    const testing::FilePlace strip = testing::tiff_first_strip(deflated);

    testing::TiffPicture signed_tiff{.width = 1, .height = 1, .photometric = 1, .bits = 8, .samples_per_pixel = 1, .sample_format = 2 /* SAMPLEFORMAT_INT */, .extra_sample = 0, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = {5}};
    testing::TiffPicture wide_tiff{.width = 1, .height = 1, .photometric = 1, .bits = 32, .samples_per_pixel = 1, .sample_format = 1, .extra_sample = 0, .separate_planes = false, .tile_size = 0, .rows_per_strip = 0, .compression = 1, .orientation = 1, .colormap = {}, .samples = {0, 0, 0, 0}};
    // The only channel is Z, which is none of those the decoder reads, so the file is well formed
    // and still has nothing to show.
    testing::ExrPicture depth_only{.width = 1, .height = 1, .origin_x = 0, .origin_y = 0, .tiled = false, .channels = {{"Z", false, {1.0f}}}};
    testing::GifPicture no_image{.width = 1, .height = 1, .palette = {0, 0, 0, 255, 255, 255}, .frames = {}};

    // Offsets follow the formats. Byte 19 of a PNG is the low byte of the width, changed without
    // its CRC. The zlib cases write the chunk CRCs anew after the damage, or the CRC would be
    // blamed first. Cutting 20 bytes from a PNG takes IEND (12), the CRC of the data (4) and the
    // zlib checksum (4). In QOI the width is at bytes 4 to 7, channels at 12, colour space at 13,
    // and the end marker takes 8 bytes.
    const ErrorCase cases[] = {
        {"png signature", decode_png, "Png", with_byte(png, 1, 'Q'), "Format error decoding Png: invalid signature"},
        {"png header checksum", decode_png, "Png", with_byte(png, 19, 0x7f), "Format error decoding Png: invalid chunk checksum"},
        {"png image data checksum", decode_png, "Png", with_byte_flipped(png, idat.offset + idat.size),
         "Format error decoding Png: invalid chunk checksum"},
        {"png checksum of the trailing image data chunk", decode_png, "Png", with_byte_flipped(png_split, trailer_crc),
         "Format error decoding Png: invalid chunk checksum"},
        {"png zlib checksum", decode_png, "Png",
         testing::with_png_checksums(with_byte_flipped(png, idat.offset + idat.size - 1)),
         "Format error decoding Png: IDAT stream error"},
        {"png zlib checksum in a chunk of its own", decode_png, "Png",
         testing::with_png_checksums(with_byte_flipped(png_split, trailer_crc - 4)),
         "Format error decoding Png: IDAT stream error"},
        {"png cut in its data", decode_png, "Png", cut(png, png.size() - 20), truncated},
        {"png empty", decode_png, "Png", {}, truncated},
        {"jpeg marker", decode_jpeg, "Jpeg", with_byte(jpeg, 0, 0), "Format error decoding Jpeg: Not a JPEG file: starts with 0x00 0xd8"},
        {"jpeg cut in its data", decode_jpeg, "Jpeg", cut(jpeg, jpeg.size() / 2), truncated},
        {"jpeg empty", decode_jpeg, "Jpeg", {}, truncated},
        {"gif signature", decode_gif, "Gif", with_byte(gif, 0, 'X'), "Format error decoding Gif: Data is not in GIF format"},
        {"gif cut in its data", decode_gif, "Gif", cut(gif, gif.size() - 4), truncated},
        {"gif LZW code size 9", decode_gif, "Gif", with_byte(gif, gif_code_size, 9), "Format error decoding Gif: LZW minimum code size above 8"},
        {"gif LZW code size 12", decode_gif, "Gif", with_byte(gif, gif_code_size, 12), "Format error decoding Gif: LZW minimum code size above 8"},
        {"gif without an image", decode_gif, "Gif", testing::encode_gif(no_image), "Format error decoding Gif: the file holds no image"},
        {"webp signature", decode_webp, "WebP", with_byte(webp, 0, 'X'), "Format error decoding WebP: invalid bitstream"},
        {"webp cut in its data", decode_webp, "WebP", cut(webp, webp.size() - 5), truncated},
        {"webp animation cut", decode_webp, "WebP", cut(animation, animation.size() - 5), truncated},
        {"tiff byte order mark", decode_tiff, "Tiff", with_byte(tiff, 0, 'X'),
         "Format error decoding Tiff: Not a TIFF or MDI file, bad magic number 18776 (0x4958)"},
        {"tiff cut in its directory", decode_tiff, "Tiff", cut(tiff, tiff.size() - 10), truncated},
        {"tiff signed samples", decode_tiff, "Tiff", testing::encode_tiff(signed_tiff),
         "The decoder for Tiff does not support the format features signed integer samples"},
        {"tiff 32-bit integers", decode_tiff, "Tiff", testing::encode_tiff(wide_tiff),
         "The decoder for Tiff does not support the format features Sorry, can not handle images with 32-bit samples"},
        {"exr magic", decode_exr, "OpenExr", with_byte(exr, 0, 0), "Format error decoding OpenExr: File is not an OpenEXR file: magic 0x01312F00 (20000512) flags 0x00000002"},
        {"exr cut in its data", decode_exr, "OpenExr", cut(exr, exr.size() - 3), truncated},
        {"exr without colour", decode_exr, "OpenExr", testing::encode_exr(depth_only),
         "The decoder for OpenExr does not support the format features channels other than R, G, B, A and Y"},
        {"qoi magic", decode_qoi, "Qoi", with_byte(qoi, 0, 'x'), "Format error decoding Qoi: invalid magic"},
        {"qoi channels", decode_qoi, "Qoi", with_byte(qoi, 12, 5), "Format error decoding Qoi: invalid channel count 5"},
        {"qoi colour space", decode_qoi, "Qoi", with_byte(qoi, 13, 2), "Format error decoding Qoi: invalid colour space 2"},
        {"qoi zero width", decode_qoi, "Qoi", with_byte(with_byte(qoi, 4, 0), 7, 0), "Format error decoding Qoi: zero width or height"},
        // qoi.h would repeat the last pixel over what is missing.
        {"qoi without its end marker", decode_qoi, "Qoi", cut(qoi, qoi.size() - 8), truncated},
        {"qoi cut in its data", decode_qoi, "Qoi", cut(qoi, qoi.size() - 9), truncated},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each file is also decoded with a feed, which must give the very same text. For formats
        // without a feeder the second round is a plain decode again.
        for (const bool with_feed : {false, true}) {
            auto picture = with_feed ? decode_fed(c.decode, c.file) : decode(c.decode, c.file);
            EXPECT_FALSE(picture);
            // A picture that decoded has no error to ask for. The EXPECT has already recorded the
            // failure, and the other cases still run.
            if (picture) continue;
            EXPECT_EQ(decode_error_text(picture.error(), c.format_name), c.expected);
        }
    }
    // libtiff words it after the inflater it was built with (zlib adds the
    // reason, libdeflate does not).
    auto tiff_checksum = decode(decode_tiff, with_byte_flipped(deflated, strip.offset + strip.size - 1));
    ASSERT_FALSE(tiff_checksum);
    // Only the part of the message common to both inflaters is compared.
    EXPECT_TRUE(decode_error_text(tiff_checksum.error(), "Tiff").starts_with("Format error decoding Tiff: Decoding error at scanline 0"));
}

// A one-pixel gray picture in one strip, laid out by hand so that its
// compression and strip byte count can be anything: classic TIFF or
// BigTIFF (with 64-bit offsets and counts).
Bytes one_strip_tiff(bool big, std::uint16_t compression, std::uint64_t byte_count) {
    Bytes out;
    // Appends the low bytes of a value with the least significant first, to match the byte order
    // mark II written at the start.
    const auto put = [&out](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const int word = big ? 8 : 4;  // offsets and counts
    out = {'I', 'I'};
    if (big) {
        // The BigTIFF header takes 16 bytes: version 43, an offset size of 8, a zero, and the
        // position of the directory, which follows directly. The classic one takes 8: version 42
        // and the position 8.
        put(43, 2), put(8, 2), put(0, 2), put(16, 8);
    } else {
        put(42, 2), put(8, 4);
    }
    struct Entry {
        std::uint16_t tag, type;
        std::uint64_t value;
    };
    const std::uint16_t offset_type = big ? 16 /* LONG8 */ : 4 /* LONG */;
    // Must equal the number of rows in the table below, because the place of the strip is computed
    // from it before the table is written.
    const std::uint64_t entries = 9;
    // The strip comes right after the directory: what is written so far, the entry count, the
    // entries and the pointer to the next directory. For classic TIFF that is 8 + 2 + 9 * 12 + 4 =
    // 122, for BigTIFF 16 + 8 + 9 * 20 + 8 = 212.
    const std::uint64_t data = out.size() + (big ? 8 : 2) + entries * (big ? 20 : 12) + word;
    // Tags have to be in ascending order. Type 3 is a 16-bit value; the strip's offset (273) and
    // byte count (279) use the wide type so that a BigTIFF can state 4 GiB or more. The byte count
    // is the caller's and need not match the one byte that is really there.
    const Entry table[] = {{256, 3, 1}, {257, 3, 1}, {258, 3, 8}, {259, 3, compression}, {262, 3, 1},
                           {273, offset_type, data}, {277, 3, 1}, {278, 3, 1}, {279, offset_type, byte_count}};
    put(entries, big ? 8 : 2);
    for (const Entry& e : table) {
        put(e.tag, 2), put(e.type, 2), put(1, word);
        // A value that fits is stored in the entry itself, and its field always has the full width
        // of a word. A 16-bit value is therefore followed by 2 zero bytes, or by 6 in BigTIFF.
        put(e.value, e.type == 3 ? 2 : word);
        if (e.type == 3) put(0, word - 2);
    }
    put(0, word);  // no next directory
    put(0x42, 1);  // the strip
    return out;
}

// Inputs the Windows program's libraries lack Debian's fixes for are
// refused with the tool's own text, before libtiff decodes them.
TEST(TiffDecoder, RefusesWhatItsLibrariesMayNotHandleSafely) {
    // Gives the error text, or the word decoded for a file that was read, so that both outcomes
    // can be compared as strings.
    const auto refused = [](const Bytes& file) {
        auto picture = decode(decode_tiff, file);
        return picture ? std::string("decoded") : decode_error_text(picture.error(), "Tiff");
    };
    const std::uint64_t four_gib = std::uint64_t{1} << 32;
    const std::string too_big = "The decoder for Tiff does not support the format features strips or tiles of 4 GiB or more";
    // 4 GiB itself is already refused. The two cases above the limit and the one just below it pin
    // the border at 2^32 bytes: the smaller count may fail for other reasons, but not with this
    // text.
    EXPECT_EQ(refused(one_strip_tiff(true, COMPRESSION_LZW, four_gib)), too_big);
    EXPECT_EQ(refused(one_strip_tiff(true, COMPRESSION_LZW, four_gib + 16)), too_big);
    EXPECT_NE(refused(one_strip_tiff(true, COMPRESSION_LZW, four_gib - 1)), too_big);
    // Shows that the hand-made files are valid in both layouts. Without that, the refusals above
    // could come from a mistake in the directory.
    EXPECT_EQ(refused(one_strip_tiff(true, COMPRESSION_NONE, 1)), "decoded");
    EXPECT_EQ(refused(one_strip_tiff(false, COMPRESSION_NONE, 1)), "decoded");

    // Which codecs libtiff has depends on how it was built, so this is asked at run time. With
    // ZSTD the picture must decode exactly; without it the decoder must name the compression in
    // its own words.
    if (TIFFIsCODECConfigured(COMPRESSION_ZSTD)) {
        // This build reads ZSTD-compressed pages (Debian's libtiff on Linux).
        testing::TiffPicture zstd{.width = 5, .height = 3, .photometric = 2, .bits = 8, .samples_per_pixel = 3,
                                  .compression = COMPRESSION_ZSTD, .samples = Bytes(5 * 3 * 3, 99)};
        auto picture = decode(decode_tiff, testing::encode_tiff(zstd));
        ASSERT_TRUE(picture);
        EXPECT_EQ(Bytes(picture->samples.begin(), picture->samples.end()), zstd.samples);
    } else {
        EXPECT_EQ(refused(one_strip_tiff(false, COMPRESSION_ZSTD, 1)),
                  "The decoder for Tiff does not support the format features ZSTD compression (not in this build)");
    }
}

// jbigkit allocates the picture a JBIG stream's own header describes before
// libtiff compares it with the strip. The header sits at the strip's start:
// planes at byte 2, width and height at bytes 4 and 8 (most significant byte
// first), options at byte 19; libtiff stores it with the bits of every byte
// reversed (the usual fill order).
TEST(TiffDecoder, RefusesJbigHeadersThatAskForMoreThanTheStripOrTheAllowance) {
    // Without the JBIG codec the test can neither write its file nor read it, so it has to be
    // skipped before the first encode.
    if (!TIFFIsCODECConfigured(COMPRESSION_JBIG)) {
#if defined(_WIN32)
        // The Windows build's libtiff is compiled without jbigkit.
        GTEST_SKIP() << "this build's libtiff reads no JBIG";
#else
        // Debian's libtiff reads JBIG: a libtiff without it is this machine's own.
        KROMADOT_SKIP_FOR_THE_MACHINE("this machine's libtiff reads no JBIG");
#endif
    }
    const auto text_of = [](const Bytes& file) {
        auto picture = decode(decode_tiff, file);
        return picture ? std::string("decoded") : decode_error_text(picture.error(), "Tiff");
    };
    Bytes rows(3 * 7);  // 19 pixels a row, from the high bit
    // 19 pixels take two full bytes and three bits of a third. In each third byte only the top
    // three bits are set, so the unused ones stay zero.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i % 3 == 2 ? 0xe0 : 0x5a + i);
    const Bytes written = testing::encode_tiff({.width = 19, .height = 7, .photometric = 1, .bits = 1,
                                                .samples_per_pixel = 1, .compression = COMPRESSION_JBIG,
                                                .samples = rows});
    const std::size_t head = testing::tiff_first_strip(written).offset;
    // Returns a copy of the written file with another header. The arguments replace width, height
    // and planes, while options are only added to those the encoder set.
    const auto with_head = [&](std::uint32_t width, std::uint32_t height, std::uint8_t planes, std::uint8_t options) {
        Bytes file = written;
        std::uint8_t* bih = file.data() + head;
        // The 20 header bytes are turned into their normal bit order, changed, and turned back
        // below, since the function undoes itself. Without the second call libtiff would see a
        // garbled header, and the cases would fail for the wrong reason.
        TIFFReverseBits(bih, 20);
        bih[2] = planes;
        for (int k = 0; k < 4; ++k) {
            // The shifts are 24, 16, 8 and 0, which writes the most significant byte first as the
            // header wants it.
            bih[4 + k] = static_cast<std::uint8_t>(width >> (24 - 8 * k));
            bih[8 + k] = static_cast<std::uint8_t>(height >> (24 - 8 * k));
        }
        bih[19] = static_cast<std::uint8_t>(bih[19] | options);
        TIFFReverseBits(bih, 20);
        return file;
    };
    const std::string larger = "Format error decoding Tiff: JBIG data of a larger picture than its strip or tile";
    const std::string memory = "Memory limit exceeded";
    // The option bit that lets a stream announce a height and correct it later.
    constexpr std::uint8_t variable_height = 0x20;
    struct Case {
        const char* name;
        Bytes file;
        std::string expected;
    };
    // The first row changes nothing and proves that rewriting the header is harmless in itself.
    // With a fixed height the comparison with the strip comes before the allowance: 0x7fffffff
    // rows of 3 bytes are over 6 GB and must still be reported as a larger picture. In the last
    // row one plane of 32768 x 1048576 pixels is 4 GiB, and there are 255 of them.
    const Case cases[] = {
        {"as written", with_head(19, 7, 1, 0), "decoded"},
        {"taller than its strip", with_head(19, 0x7fffffff, 1, 0), larger},
        {"wider than its strip", with_head(0x7fffffff, 7, 1, 0), larger},
        {"one row more", with_head(19, 8, 1, 0), larger},
        // A later marker may lower a variable height: only the allowance bounds it.
        {"variable height beyond the allowance", with_head(19, 0xffffffff, 1, variable_height), memory},
        {"many planes beyond the allowance", with_head(32768, 1024 * 1024, 255, variable_height), memory},
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(c.file), c.expected) << c.name;
    // Within the allowance the fence stands aside, whatever libtiff then says.
    const std::string variable = text_of(with_head(19, 1000, 1, variable_height));
    // 1000 rows of 3 bytes are far below any limit here, though more than the 7 rows of the strip.
    // With a variable height neither of the two refusals may apply, and the text is otherwise left
    // open because it comes from libtiff.
    EXPECT_NE(variable, larger);
    EXPECT_NE(variable, memory);

    // What fuzzing found: 204 bytes that made jbigkit allocate 896 MiB, one
    // plane of 1073741843 x 7 pixels, for a strip of 21 bytes (and abort
    // where it could not).
    const Bytes found = {
        0x49, 0x49, 0x2a, 0x00, 0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x02, 0x00, 0x00, 0xc8,
        0x00, 0x00, 0x00, 0xe0, 0x00, 0x00, 0x00, 0x40, 0x10, 0x00, 0xc0, 0x38, 0x2d, 0x8a, 0xeb, 0xde,
        0xff, 0x40, 0x01, 0x4f, 0x9c, 0x22, 0x01, 0xff, 0x40, 0x18, 0xa6, 0xa2, 0xe7, 0x06, 0xff, 0x40,
        0x85, 0x5f, 0x1c, 0xff, 0x40, 0x00, 0x0c, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x13, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
        0x02, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x01, 0x03, 0x00,
        0x01, 0x00, 0x00, 0x00, 0x65, 0x87, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x11, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
        0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x15, 0x01, 0x03, 0x00,
        0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x16, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
        0xaa, 0x0a, 0x00, 0x00, 0x17, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2d, 0x00, 0x00, 0x00,
        0x1c, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x53, 0x01, 0x03, 0x00,
        0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    // The comparison with the strip has to happen before jbigkit sees the data. A check after
    // decoding would come too late, as the memory is asked for when the header is read.
    EXPECT_EQ(text_of(found), larger);
}

}  // namespace
}  // namespace kromadot
