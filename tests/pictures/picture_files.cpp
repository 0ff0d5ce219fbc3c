/*
 * Generates repeatable RGB pictures and turns them into complete image files held in strings. A
 * TestPicture is tightly packed, three bytes a pixel with the top row first, and the encoders
 * index it on that assumption. PPM, PAM, PNG and JPEG hand the samples on in that order, BMP and
 * TGA go through bgr_row for blue-first rows, and farbfeld and HDR append a fourth value to each
 * pixel. No state is kept between calls, so the same size gives the same pixels.
 */
#include "picture_files.hpp"

#include "imageinput/library_fixtures.hpp"
#include "imageinput/own_fixtures.hpp"

#include <charconv>

namespace kromadot::testing {

namespace {

// The samples of a TestPicture as the Netpbm writer takes them.
std::vector<std::uint32_t> samples_of(const TestPicture& picture) { return {picture.rgb.begin(), picture.rgb.end()}; }

// Row y, each pixel blue, green, red.
Bytes bgr_row(const TestPicture& picture, std::uint32_t y) {
    Bytes row;
    row.reserve(std::size_t{picture.width} * 3);
    // Rows carry no padding, so for a picture 29 wide row 2 starts at byte 2 * 29 * 3 = 174.
    const std::uint8_t* p = picture.rgb.data() + std::size_t{y} * picture.width * 3;
    for (std::uint32_t x = 0; x < picture.width; ++x, p += 3) row.insert(row.end(), {p[2], p[1], p[0]});
    return row;
}

}  // namespace

TestPicture pattern_picture(std::uint32_t width, std::uint32_t height) {
    TestPicture picture{width, height, {}};
    picture.rgb.reserve(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Dividing by width - 1 makes the last column reach exactly 255; a one-pixel side
            // takes 128 instead, which avoids dividing by zero.
            std::uint32_t r = width > 1 ? x * 255 / (width - 1) : 128;
            std::uint32_t g = height > 1 ? y * 255 / (height - 1) : 128;
            std::uint32_t b = (x * 37 + y * 91) % 256;
            if ((x / 8 + y / 8) % 5 == 0) r = 255 - r;  // hard edges
            // Comes after the gradients and the flip because it overrides green and blue but keeps
            // red: pixel (0, 0) has its red flipped from 0 to 255 and ends as 255, 0, 255.
            if ((x * 7 + y * 3) % 23 == 0) g = 0, b = 255;  // saturated spots
            picture.rgb.push_back(static_cast<std::uint8_t>(r));
            picture.rgb.push_back(static_cast<std::uint8_t>(g));
            picture.rgb.push_back(static_cast<std::uint8_t>(b));
        }
    }
    return picture;
}

// The seed advances once per pixel in row order, so changing the loops or the constants changes
// every picture made here. Colour sums wrap at 256 instead of clamping: a red gradient of 250 with
// noise 31 becomes 281 & 255 = 25, a sharp jump. Alpha stays between 128 and 255 and is fully
// opaque along the top row and left column.
std::vector<std::uint8_t> busy_rgba(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const std::uint32_t noise = (seed >> 24) & 31;
            std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
            p[0] = static_cast<std::uint8_t>((x * 255 / (width - 1) + noise) & 255);
            p[1] = static_cast<std::uint8_t>((y * 255 / (height - 1) + 2 * noise) & 255);
            p[2] = static_cast<std::uint8_t>(((x + y) * 3 + noise * 4) & 255);
            p[3] = static_cast<std::uint8_t>(255 - ((x * y) & 127));
        }
    }
    return rgba;
}

// Copies the first three bytes of each group of four; the end pointer, at the alpha byte, is
// exclusive. The given width and height are stored as they are and must describe rgba.
TestPicture without_alpha(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
    TestPicture picture{width, height, {}};
    picture.rgb.reserve(rgba.size() / 4 * 3);
    for (std::size_t i = 0; i < rgba.size(); i += 4) picture.rgb.insert(picture.rgb.end(), &rgba[i], &rgba[i + 3]);
    return picture;
}

// Each format's one writer is the decoder tests' (own_fixtures.hpp,
// library_fixtures.hpp); these only lay a TestPicture out for it.

std::string encode_ppm(const TestPicture& picture) {
    return as_text(fixtures::make_pnm('6', picture.width, picture.height, 255, samples_of(picture)));
}

std::string encode_pam(const TestPicture& picture) {
    return as_text(fixtures::make_pam(picture.width, picture.height, 3, 255, "RGB", samples_of(picture)));
}

std::string encode_bmp(const TestPicture& picture) {
    std::vector<Bytes> rows;  // bottom row first, blue green red
    // The test runs before the decrement, so the unsigned counter visits height - 1 down to 0 and
    // then stops.
    for (std::uint32_t y = picture.height; y-- > 0;) rows.push_back(bgr_row(picture, y));
    fixtures::BmpLayout bmp;
    bmp.width = static_cast<std::int32_t>(picture.width);
    bmp.height = static_cast<std::int32_t>(picture.height);  // positive: bottom-up
    bmp.pixels = fixtures::bmp_rows(rows);
    return as_text(fixtures::make_bmp(bmp));
}

std::string encode_farbfeld(const TestPicture& picture) {
    std::vector<std::uint16_t> samples;
    samples.reserve(picture.rgb.size() / 3 * 4);
    for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
        // Multiplying by 257 repeats the byte in both halves, 0x80 becoming 0x8080 and 255
        // becoming 65535, so the full 8-bit range spans the full 16-bit one.
        for (std::size_t c = 0; c < 3; ++c) samples.push_back(static_cast<std::uint16_t>(picture.rgb[i + c] * 257u));
        samples.push_back(0xFFFF);
    }
    return as_text(fixtures::make_farbfeld(picture.width, picture.height, samples));
}

std::string encode_tga(const TestPicture& picture) {
    Bytes pixels;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const Bytes row = bgr_row(picture, y);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    fixtures::TgaLayout tga;
    // Has to agree with the loop above, which appends the top row first; without this bit the
    // picture would read upside down.
    tga.descriptor = 0x20;  // top-left origin
    tga.width = static_cast<std::uint16_t>(picture.width);
    tga.height = static_cast<std::uint16_t>(picture.height);
    tga.pixels = std::move(pixels);
    return as_text(fixtures::make_tga(tga));
}

std::string encode_hdr(const TestPicture& picture) {
    // Mantissas with exponent 128 (scale 1/256): plain 0..1 values.
    std::vector<fixtures::Rgbe> pixels;
    for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
        pixels.push_back({picture.rgb[i], picture.rgb[i + 1], picture.rgb[i + 2], 128});
    }
    return as_text(fixtures::make_hdr({"FORMAT=32-bit_rle_rgbe"},
                                      "-Y " + std::to_string(picture.height) + " +X " + std::to_string(picture.width),
                                      fixtures::hdr_flat(pixels)));
}

std::string encode_png(const TestPicture& picture) {
    // The PngPicture argument selects the overload that does the encoding, not this function
    // again.
    return as_text(testing::encode_png(
        PngPicture{.width = picture.width, .height = picture.height, .samples = Bytes(picture.rgb.begin(), picture.rgb.end())}));
}

std::string encode_jpeg(const TestPicture& picture) {
    const Bytes file = encode_jpeg(JpegPicture{.width = picture.width,
                                               .height = picture.height,
                                               .color = JpegColor::rgb,
                                               .samples = Bytes(picture.rgb.begin(), picture.rgb.end()),
                                               .quality = 90});
    return std::string(file.begin(), file.end());
}

// The whole text must be digits: "96px" stops at the p and fails, as do an empty string and a
// sign. value may already be overwritten when the result is false, as with "0" or "20000", so use
// it only after true.
bool parse_side(std::string_view text, std::uint32_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value > 0 && value <= 16384;
}

// Matches exactly, so "PNG" in capitals gives the empty string, which callers can take as unknown
// because a real file is never empty.
std::string encode_by_extension(const TestPicture& picture, std::string_view extension) {
    if (extension == "png") return encode_png(picture);
    if (extension == "jpg") return encode_jpeg(picture);
    if (extension == "ppm") return encode_ppm(picture);
    if (extension == "pam") return encode_pam(picture);
    if (extension == "bmp") return encode_bmp(picture);
    if (extension == "ff") return encode_farbfeld(picture);
    return {};
}

}  // namespace kromadot::testing
