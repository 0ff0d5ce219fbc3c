/*
 * Tests the path from a picture file to the RGB raster of a ConversionJob. The format is chosen
 * from the path's extension, the file is decoded to samples in one of several layouts, and those
 * are converted to 8-bit RGB; a failure at some stage comes back as a text, which the tests
 * compare word for word. Some tests call one stage directly, others go through load_picture with
 * files written to a temporary folder. Most are tables of rows run by one loop, with SCOPED_TRACE
 * or a streamed message naming the failing row. The pictures come from the encoders in the
 * fixtures header, so no stored file is needed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "common/temp_dir.hpp"
#include "imageinput/decoded_picture.hpp"
#include "imageinput/library_fixtures.hpp"
#include "imageinput/load_picture.hpp"

namespace kromadot {
namespace {

using testing::Bytes;
using testing::TempDir;

// The operating system's words for a file that cannot be opened, with its
// error code. Windows has codes of its own: a missing folder is not a
// missing file, and a folder opened as a file is access denied.
#ifdef _WIN32
const std::string file_not_found = testing::system_error_text(2);
const std::string folder_not_found = testing::system_error_text(3);
const std::string folder_as_file = testing::system_error_text(5);
// Expected texts for errors built from the bare codes 2 and 5. Code 5 means access denied on
// Windows but an input/output error on POSIX, so the same input needs a different text on each
// platform.
const std::string code_2 = testing::system_error_text(2);
const std::string code_5 = testing::system_error_text(5);
#else
const std::string file_not_found = "No such file or directory (os error 2)";
// POSIX reports a missing folder along the path with the same code as a missing file, so one text
// serves both.
const std::string folder_not_found = file_not_found;
const std::string folder_as_file = "Is a directory (os error 21)";
const std::string code_2 = "No such file or directory (os error 2)";
const std::string code_5 = "Input/output error (os error 5)";
#endif

// A job as the settings make it: palette and taps filled, rasters empty.
ConversionJob fresh_job() {
    // Both lists are filled so that a load which dropped or reset them would show up in a
    // comparison.
    ConversionJob job;
    job.palette = {{0, 0, 0}, {255, 255, 255}};
    job.taps = {{1, 0, 0.5}, {0, 1, 0.5}};
    return job;
}

// 2x1 RGB: red, then blue.
Bytes small_png() {
    // Height 1 and bit depth 8 come from the defaults of PngPicture, so the row takes 2 * 3 = 6
    // bytes.
    testing::PngPicture png;
    png.width = 2;
    png.color = testing::PngColor::rgb;
    png.samples = {255, 0, 0, 0, 0, 255};
    return testing::encode_png(png);
}

// 16x8 RGB: a flat red block, then a flat blue one.
Bytes small_jpeg() {
    testing::JpegPicture jpeg;
    jpeg.width = 16;
    jpeg.height = 8;
    // Rows from the top, 16 * 8 * 3 = 384 bytes in all. The colour changes at x = 8, on the border
    // between two of JPEG's 8x8 blocks.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool red = x < 8;
            // The casts are required: a braced list of bytes does not accept the int result of the
            // conditional without one, while the constant 0 fits as it is.
            jpeg.samples.insert(jpeg.samples.end(), {std::uint8_t(red ? 255 : 0), 0, std::uint8_t(red ? 0 : 255)});
        }
    }
    return testing::encode_jpeg(jpeg);
}

// Folds success and failure into one string, so a table row needs a single expected value for
// either outcome.
std::string text_of_load(const std::filesystem::path& path) {
    auto loaded = load_picture(fresh_job(), path.string());
    return loaded ? std::string("loaded") : loaded.error().text;
}

// ---- Extensions ----

TEST(PictureExtension, TakesWhatFollowsTheLastDotOfTheLastComponent) {
    struct Case {
        const char* path;
        PathStyle style;
        // No value means the name has no extension, while an empty view means it ends in a dot, as
        // "picture." does. The views point at string literals, so they stay valid for the whole
        // test.
        std::optional<std::string_view> extension;
    };
    const Case cases[] = {
        {"photo.png", PathStyle::posix, "png"},
        {"photo.PNG", PathStyle::posix, "PNG"},
        {"archive.tar.png", PathStyle::posix, "png"},
        {"dir/sub.d/photo.jpg", PathStyle::posix, "jpg"},
        {"dir.d/photo", PathStyle::posix, std::nullopt},
        {"picture", PathStyle::posix, std::nullopt},
        {"picture.", PathStyle::posix, ""},
        {".png", PathStyle::posix, std::nullopt},
        {"dir/.png", PathStyle::posix, std::nullopt},
        {"..", PathStyle::posix, std::nullopt},
        {"a/..", PathStyle::posix, std::nullopt},
        {".", PathStyle::posix, std::nullopt},
        {"dir/photo.png/", PathStyle::posix, "png"},
        {"", PathStyle::posix, std::nullopt},
        // A backslash is an ordinary character on POSIX, a separator on Windows.
        {"dir.d\\photo", PathStyle::posix, "d\\photo"},
        {"dir.d\\photo", PathStyle::windows, std::nullopt},
        {"C:\\pics\\x.tar.gz\\.png", PathStyle::windows, std::nullopt},
        {"C:\\pics\\photo.Png", PathStyle::windows, "Png"},
        {"C:/pics.d/photo", PathStyle::windows, std::nullopt},
        // A drive's colon ends the folder part on Windows only.
        {"C:.png", PathStyle::windows, std::nullopt},
        {"C:photo.jpg", PathStyle::windows, "jpg"},
        {"C:", PathStyle::windows, std::nullopt},
        {"\\\\?\\C:.png", PathStyle::windows, std::nullopt},
        {"\\\\?\\C:\\d\\p.gif", PathStyle::windows, "gif"},
        {"C:.png", PathStyle::posix, "png"},
        {"x.png:stream", PathStyle::windows, "png:stream"},
        {"pics.d:photo", PathStyle::windows, "d:photo"},
    };
    for (const Case& c : cases) {
        // Comparing optionals keeps the two empty cases apart: an absent extension does not equal
        // an empty one.
        EXPECT_EQ(picture_extension(c.path, c.style), c.extension)
            << c.path << (c.style == PathStyle::windows ? " (windows)" : " (posix)");
    }
}

// ---- Choosing the decoder, and the texts of a failed load ----

TEST(LoadPicture, ChoosesTheDecoderByExtensionAndReportsFailuresInTheirOwnWords) {
    TempDir dir;
    const Bytes png = small_png();
    const Bytes jpeg = small_jpeg();
    // One folder has an extension that could be decoded and the other has none. Both must give the
    // error of opening a folder, so for "folder" that error wins over the undetermined format.
    std::filesystem::create_directory(dir.path / "pics.png");
    std::filesystem::create_directory(dir.path / "folder");
    const std::string undetermined = "The image format could not be determined";
    struct Case {
        std::string name;
        const Bytes* content;  // null: not created
        std::string expected;  // "loaded" or the error text
    };
    // The rows also fix which failure wins. A file that cannot be opened is reported first:
    // "missing.pnm" is not found, while an existing "picture.pnm" has an undetermined format.
    // After that the extension decides and the content does not: PNG bytes named png.jpg go to the
    // JPEG decoder, which complains about 0x89 0x50, the first two bytes of the PNG signature, and
    // PNG bytes named film.avif are refused as Avif.
    const Case cases[] = {
        {"photo.png", &png, "loaded"},
        {"photo.PNG", &png, "loaded"},
        {"photo.Png", &png, "loaded"},
        {"moving.apng", &png, "loaded"},
        {"archive.tar.png", &png, "loaded"},
        {"photo.jpg", &jpeg, "loaded"},
        {"photo.JPEG", &jpeg, "loaded"},
        {"photo.jfif", &jpeg, "loaded"},
        {"picture.pnm", &png, undetermined},
        {"picture", &png, undetermined},
        {"picture.", &png, undetermined},
        {".png", &png, undetermined},
        {"picture.p\xff", &png, undetermined},     // extension not valid UTF-8
        {"picture.\xc3\xa9png", &png, undetermined},  // no lower-casing beyond ASCII is needed to miss
        {"png.jpg", &png, "Format error decoding Jpeg: Not a JPEG file: starts with 0x89 0x50"},
        {"photo.png.jpg", &png, "Format error decoding Jpeg: Not a JPEG file: starts with 0x89 0x50"},
        {"photo.png", &jpeg, "Format error decoding Png: invalid signature"},
        {"film.avif", &png, "The image format Avif is not supported"},
        {"film.AVIF", &png, "The image format Avif is not supported"},
        {"old.pcx", &png, "The image format Pcx is not supported"},
        {"missing.png", nullptr, file_not_found},
        {"missing", nullptr, file_not_found},
        {"missing.pnm", nullptr, file_not_found},
        {"no/such/dir/photo.png", nullptr, folder_not_found},
        {"pics.png", nullptr, folder_as_file},
        {"folder", nullptr, folder_as_file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows without content keep this path, so the load meets a missing name or one of the
        // folders made above.
        std::filesystem::path path = dir.path / c.name;
        if (c.content != nullptr) {
            // "photo.png" comes twice, first with PNG and later with JPEG bytes, and on a file
            // system that ignores case "photo.PNG" and "photo.Png" name that same file. Removing
            // it first gives each row a new file. When nothing is there, remove returns false and
            // does not throw.
            std::filesystem::remove(path);
            path = dir.write(c.name, testing::as_text(*c.content));
        }
        EXPECT_EQ(text_of_load(path), c.expected);
    }
}

TEST(LoadPicture, FillsTheJobAndKeepsPaletteAndTaps) {
    TempDir dir;
    const auto path = dir.write("photo.png", testing::as_text(small_png()));
    ConversionJob job = fresh_job();
    // 9 * 9 * 3 = 243 bytes, far more than the 6 bytes of the loaded picture, so leftovers would
    // show in the comparison.
    job.source = RgbRaster{9, 9, PixelBytes(243, 7)};  // replaced, not appended to
    job.result = RgbRaster{1, 1, {1, 2, 3}};
    // Copied before the job is moved into load_picture, because a moved-from job can no longer
    // serve as the reference.
    const ConversionJob before = job;
    auto loaded = load_picture(std::move(job), path.string());
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(loaded->width, 2u);
    EXPECT_EQ(loaded->height, 1u);
    EXPECT_EQ(loaded->source.width, 2u);
    EXPECT_EQ(loaded->source.height, 1u);
    EXPECT_EQ(loaded->source.bytes, (PixelBytes{255, 0, 0, 0, 0, 255}));
    // An earlier result is kept as it was: loading replaces the source raster and leaves the
    // result alone.
    EXPECT_EQ(loaded->result.bytes, before.result.bytes);
    EXPECT_EQ(loaded->palette, before.palette);
    EXPECT_EQ(loaded->taps, before.taps);
}

TEST(LoadPicture, ErrorTextsForEveryKind) {
    struct Case {
        DecodeError error;
        const char* name;
        std::string expected;
    };
    // A format error without detail also drops the colon. The truncation, memory, dimension and io
    // texts do not mention the format name passed in, and the io rows carry a system error code
    // that is turned into the system's words.
    const Case cases[] = {
        {format_error("bad chunk"), "Png", "Format error decoding Png: bad chunk"},
        {format_error(), "Tga", "Format error decoding Tga"},
        {unsupported_feature("DX10 BC7"), "Dds", "The decoder for Dds does not support the format features DX10 BC7"},
        {unsupported_color("Rgb32F"), "Bmp", "The encoder or decoder for Bmp does not support the color type `Rgb32F`"},
        {truncated_error(), "Gif", "failed to fill whole buffer"},
        {memory_limit_error(), "Png", "Memory limit exceeded"},
        {{DecodeErrorKind::dimensions, {}, 0}, "Qoi", "The Image's dimensions are either too small or too large"},
        {{DecodeErrorKind::io, {}, 2}, "Png", code_2},
        {{DecodeErrorKind::io, {}, 5}, "Png", code_5},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_error_text(c.error, c.name), c.expected);
}

// ---- Conversion to 8-bit RGB ----

template <class T>
DecodedPicture picture_of(SampleFormat sample_format, std::uint32_t width, const std::vector<T>& samples) {
    // Makes a one-row picture from typed samples. The width is given separately because samples
    // per pixel depend on the layout: the caller must pass width times channels values, of the
    // type the layout stores, since nothing here checks it.
    DecodedPicture picture;
    picture.width = width;
    picture.height = 1;
    picture.sample_format = sample_format;
    // The size is counted in bytes, so four 16-bit grays take 8. The copy keeps the machine's byte
    // order.
    picture.samples.resize(samples.size() * sizeof(T));
    std::memcpy(picture.samples.data(), samples.data(), picture.samples.size());
    return picture;
}

TEST(ConvertToRgb8, FollowsTheRulesOfEachLayout) {
    // For the float rows. Values are clamped to 0..1, then scaled by 255 and rounded: 0.2 gives
    // 51, 0.5 gives 127.5 and so 128, 0.998 gives 254.49 and so 254, 0.002 gives 0.51 and so 1.
    // The infinities end at 0 and 255, and NaN becomes 0.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        DecodedPicture picture;
        PixelBytes expected;
    };
    // The 16-bit values sit on both sides of a rounding step: 128 / 257 is about 0.498 and gives
    // 0, 129 / 257 is about 0.502 and gives 1, 385 / 257 is about 1.498 and gives 1, and 32768 /
    // 257 is about 127.502 and gives 128. Dropping the low byte would turn 129 into 0 instead.
    const Case cases[] = {
        {"gray8", picture_of<std::uint8_t>(SampleFormat::gray8, 2, {0, 200}), {0, 0, 0, 200, 200, 200}},
        {"gray-alpha8 ignores alpha", picture_of<std::uint8_t>(SampleFormat::gray_alpha8, 2, {200, 0, 7, 255}),
         {200, 200, 200, 7, 7, 7}},
        {"rgb8", picture_of<std::uint8_t>(SampleFormat::rgb8, 1, {10, 20, 30}), {10, 20, 30}},
        {"rgba8 keeps the colour of a transparent pixel", picture_of<std::uint8_t>(SampleFormat::rgba8, 1, {10, 20, 30, 0}),
         {10, 20, 30}},
        {"gray16 rounds c/257", picture_of<std::uint16_t>(SampleFormat::gray16, 4, {128, 129, 32768, 65535}),
         {0, 0, 0, 1, 1, 1, 128, 128, 128, 255, 255, 255}},
        {"gray-alpha16", picture_of<std::uint16_t>(SampleFormat::gray_alpha16, 2, {129, 0, 65535, 65535}),
         {1, 1, 1, 255, 255, 255}},
        {"rgb16", picture_of<std::uint16_t>(SampleFormat::rgb16, 2, {128, 129, 32768, 65535, 0, 385}),
         {0, 1, 128, 255, 0, 1}},
        {"rgba16 ignores alpha", picture_of<std::uint16_t>(SampleFormat::rgba16, 1, {128, 129, 32768, 0}), {0, 1, 128}},
        {"rgb float clamps, scales and rounds half away from zero",
         picture_of<float>(SampleFormat::rgb_float, 3, {-3.0f, 0.2f, 0.5f, 7.0f, inf, -inf, 0.998f, 0.002f, 1.0f}),
         {0, 51, 128, 255, 255, 0, 254, 1, 255}},
        {"rgba float ignores alpha and makes NaN 0", picture_of<float>(SampleFormat::rgba_float, 1, {nan, 0.2f, 0.5f, nan}),
         {0, 51, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbRaster raster = convert_to_rgb8(c.picture);
        EXPECT_EQ(raster.width, c.picture.width);
        EXPECT_EQ(raster.height, 1u);
        EXPECT_EQ(raster.bytes, c.expected);
    }
}

TEST(LoadPicture, SixteenBitAndFloatPicturesConvertEndToEnd) {
    TempDir dir;
    testing::PngPicture png;
    png.width = 4;
    png.color = testing::PngColor::gray;
    png.bit_depth = 16;
    const std::uint16_t grays[4] = {128, 129, 32768, 65535};
    png.samples.resize(8);
    // PngPicture takes 16-bit samples in the machine's byte order, so a plain copy is enough.
    std::memcpy(png.samples.data(), grays, 8);
    testing::ExrPicture exr;
    exr.width = 5;
    // Red varies while green stays at 0.2 and blue at 0, so each expected pixel is (red, 51, 0)
    // and swapped channels would be noticed.
    exr.channels = {{"R", false, {-3.0f, 0.2f, 0.5f, 7.0f, std::numeric_limits<float>::infinity()}},
                    {"G", false, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}},
                    {"B", false, {0, 0, 0, 0, 0}}};
    struct Case {
        const char* name;
        Bytes content;
        PixelBytes expected;
    };
    const Case cases[] = {
        {"gray16.png", testing::encode_png(png), {0, 0, 0, 1, 1, 1, 128, 128, 128, 255, 255, 255}},
        {"floats.exr", testing::encode_exr(exr), {0, 51, 0, 51, 51, 0, 128, 51, 0, 255, 51, 0, 255, 51, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = load_picture(fresh_job(), dir.write(c.name, testing::as_text(c.content)).string());
        ASSERT_TRUE(loaded) << loaded.error().text;
        EXPECT_EQ(loaded->source.bytes, c.expected);
    }
}

// ---- The memory allowance ----

TEST(ReserveDecoded, AllowsExactlyTheAllowance) {
    const Limits limits;
    const std::uint32_t max32 = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        SampleFormat sample_format;
        // The bytes still free after the reservation, not the bytes taken.
        std::optional<std::uint64_t> left;  // none: memory limit
    };
    // A float RGBA pixel takes 16 bytes. In 32-bit arithmetic 65536 * 65536 would wrap to 0 pixels
    // and max32 * max32 to 1 pixel, and both would seem to fit. A width of 0 reserves nothing and
    // leaves the whole allowance, even with the greatest height.
    const Case cases[] = {
        {16384, 8192, SampleFormat::rgba8, 0},             // exactly 536,870,912 bytes
        {536870912, 1, SampleFormat::gray8, 0},
        {536870913, 1, SampleFormat::gray8, std::nullopt},  // one byte more
        {1, 536870913, SampleFormat::gray8, std::nullopt},
        {100, 100, SampleFormat::rgb8, 536870912 - 30000},
        {0, max32, SampleFormat::rgba_float, 536870912},
        {max32, max32, SampleFormat::rgba_float, std::nullopt},  // must not wrap around
        {65536, 65536, SampleFormat::rgba_float, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + sample_format_name(c.sample_format));
        auto left = reserve_decoded(c.width, c.height, c.sample_format, limits);
        // Tests whether a value is present, not whether it is zero: rows that use up the allowance
        // exactly expect 0 and belong in this branch.
        if (c.left) {
            // ASSERT leaves the test on failure, so the value below is not read from a result that
            // holds an error.
            ASSERT_TRUE(left);
            EXPECT_EQ(*left, *c.left);
        } else {
            ASSERT_FALSE(left);
            EXPECT_EQ(left.error().kind, DecodeErrorKind::memory_limit);
        }
    }
}

TEST(LoadPicture, APictureAboveTheAllowanceFailsBeforeItsPixelsAreRead) {
    TempDir dir;
    struct Case {
        const char* name;
        Bytes content;
        std::string expected;
    };
    // The files end after the IHDR chunk, so the text tells how far the load came: a memory limit
    // error means the size was refused from the header, before the missing data was noticed. The
    // second row is one byte over at 1 byte per pixel; the third is 16384 * 8192 * 4 = 536,870,912
    // bytes.
    const Case cases[] = {
        // 30 GB of RGB: had it been allocated, this would not finish.
        {"huge.png", testing::png_header_only(100000, 100000, testing::PngColor::rgb, 8), "Memory limit exceeded"},
        {"one_over.png", testing::png_header_only(536870913, 1, testing::PngColor::gray, 8), "Memory limit exceeded"},
        // Exactly the allowance passes the check; the missing pixel data
        // is what fails then.
        {"exact.png", testing::png_header_only(16384, 8192, testing::PngColor::rgba, 8), "failed to fill whole buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of_load(dir.write(c.name, testing::as_text(c.content))), c.expected);
    }
}

}  // namespace
}  // namespace kromadot
