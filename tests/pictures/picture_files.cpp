#include "picture_files.hpp"

#include "imageinput/library_fixtures.hpp"

#include <spng.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace kromadot::testing {

namespace {

void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_be(std::string& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string raw_rgb(const TestPicture& picture) { return {picture.rgb.begin(), picture.rgb.end()}; }

}  // namespace

TestPicture pattern_picture(std::uint32_t width, std::uint32_t height) {
    TestPicture picture{width, height, {}};
    picture.rgb.reserve(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t r = width > 1 ? x * 255 / (width - 1) : 128;
            std::uint32_t g = height > 1 ? y * 255 / (height - 1) : 128;
            std::uint32_t b = (x * 37 + y * 91) % 256;
            if ((x / 8 + y / 8) % 5 == 0) r = 255 - r;  // hard edges
            if ((x * 7 + y * 3) % 23 == 0) g = 0, b = 255;  // saturated spots
            picture.rgb.push_back(static_cast<std::uint8_t>(r));
            picture.rgb.push_back(static_cast<std::uint8_t>(g));
            picture.rgb.push_back(static_cast<std::uint8_t>(b));
        }
    }
    return picture;
}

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

TestPicture without_alpha(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
    TestPicture picture{width, height, {}};
    picture.rgb.reserve(rgba.size() / 4 * 3);
    for (std::size_t i = 0; i < rgba.size(); i += 4) picture.rgb.insert(picture.rgb.end(), &rgba[i], &rgba[i + 3]);
    return picture;
}

std::string encode_ppm(const TestPicture& picture) {
    return "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n" + raw_rgb(picture);
}

std::string encode_pam(const TestPicture& picture) {
    return "P7\nWIDTH " + std::to_string(picture.width) + "\nHEIGHT " + std::to_string(picture.height) +
           "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" + raw_rgb(picture);
}

std::string encode_bmp(const TestPicture& picture) {
    const std::uint32_t row_bytes = (picture.width * 3 + 3) / 4 * 4;
    const std::uint32_t image_bytes = row_bytes * picture.height;
    std::string out = "BM";
    put_le(out, 14 + 40 + image_bytes, 4);  // file size
    put_le(out, 0, 4);                      // reserved
    put_le(out, 14 + 40, 4);                // pixel data offset
    put_le(out, 40, 4);                     // BITMAPINFOHEADER
    put_le(out, picture.width, 4);
    put_le(out, picture.height, 4);  // positive: bottom-up
    put_le(out, 1, 2);               // planes
    put_le(out, 24, 2);              // bits per pixel
    put_le(out, 0, 4);               // BI_RGB
    put_le(out, image_bytes, 4);
    put_le(out, 2835, 4);  // 72 dpi
    put_le(out, 2835, 4);
    put_le(out, 0, 4);  // colours used
    put_le(out, 0, 4);  // important colours
    for (std::uint32_t y = picture.height; y-- > 0;) {
        const std::uint8_t* row = picture.rgb.data() + std::size_t{y} * picture.width * 3;
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            out.push_back(static_cast<char>(row[3 * x + 2]));
            out.push_back(static_cast<char>(row[3 * x + 1]));
            out.push_back(static_cast<char>(row[3 * x]));
        }
        out.append(row_bytes - picture.width * 3, '\0');
    }
    return out;
}

std::string encode_farbfeld(const TestPicture& picture) {
    std::string out = "farbfeld";
    put_be(out, picture.width, 4);
    put_be(out, picture.height, 4);
    for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
        for (std::size_t c = 0; c < 3; ++c) put_be(out, picture.rgb[i + c] * 257u, 2);
        put_be(out, 0xFFFF, 2);
    }
    return out;
}

std::string encode_tga(const TestPicture& picture) {
    std::string out{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put_le(out, picture.width, 2);
    put_le(out, picture.height, 2);
    out.push_back(24);
    out.push_back(0x20);  // top-left origin
    for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
        out.append({static_cast<char>(picture.rgb[i + 2]), static_cast<char>(picture.rgb[i + 1]),
                    static_cast<char>(picture.rgb[i])});
    }
    return out;
}

std::string encode_hdr(const TestPicture& picture) {
    std::string out = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(picture.height) + " +X " +
                      std::to_string(picture.width) + "\n";
    for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
        // Mantissas with exponent 128 (scale 1/256): plain 0..1 values.
        out.append({static_cast<char>(picture.rgb[i]), static_cast<char>(picture.rgb[i + 1]),
                    static_cast<char>(picture.rgb[i + 2]), static_cast<char>(128)});
    }
    return out;
}

std::string encode_png(const TestPicture& picture) {
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
    if (!ctx) throw std::runtime_error("spng_ctx_new failed");
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = picture.width;
    ihdr.height = picture.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx.get(), &ihdr);
    int error = spng_encode_image(ctx.get(), picture.rgb.data(), picture.rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (error != 0) throw std::runtime_error(std::string("PNG encoding failed: ") + spng_strerror(error));
    std::size_t size = 0;
    void* buffer = spng_get_png_buffer(ctx.get(), &size, &error);
    if (buffer == nullptr) throw std::runtime_error(std::string("PNG encoding failed: ") + spng_strerror(error));
    std::string out(static_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

std::string encode_jpeg(const TestPicture& picture) {
    const Bytes file = encode_jpeg(JpegPicture{.width = picture.width,
                                               .height = picture.height,
                                               .color = JpegColor::rgb,
                                               .samples = Bytes(picture.rgb.begin(), picture.rgb.end()),
                                               .quality = 90});
    return std::string(file.begin(), file.end());
}

bool parse_side(std::string_view text, std::uint32_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value > 0 && value <= 16384;
}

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
