// Small pictures for the end-to-end runs, scripts/run.sh's sample picture
// and the Windows samples, each written by its format's one writer, the
// decoder tests' (tests/imageinput/own_fixtures.hpp, library_fixtures.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kromadot::testing {

struct TestPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;  // row-major, R G B
};

// A deterministic picture with smooth gradients, hard edges and a few
// saturated spots, so both dithering methods have something to do.
TestPicture pattern_picture(std::uint32_t width, std::uint32_t height);

// RGBA: smooth gradients with a hash on top, so both dithering methods have
// work to do and lossy encoders keep some detail; alpha varies too.
std::vector<std::uint8_t> busy_rgba(std::uint32_t width, std::uint32_t height);
// The red, green and blue of an RGBA picture.
TestPicture without_alpha(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);

std::string encode_ppm(const TestPicture& picture);       // P6, maxval 255
std::string encode_pam(const TestPicture& picture);       // P7, TUPLTYPE RGB
std::string encode_bmp(const TestPicture& picture);       // 24-bit, bottom-up rows
std::string encode_farbfeld(const TestPicture& picture);  // 16-bit RGBA, opaque
std::string encode_tga(const TestPicture& picture);       // uncompressed true colour, top row first
std::string encode_hdr(const TestPicture& picture);       // Radiance RGBE, flat scanlines, 0..1 values
std::string encode_png(const TestPicture& picture);       // 8-bit RGB
std::string encode_jpeg(const TestPicture& picture);      // quality 90, no chroma subsampling

// A picture's width or height given on a command line: 1 to 16384.
bool parse_side(std::string_view text, std::uint32_t& value);

// By file extension ("png", "jpg", "ppm", "pam", "bmp", "ff"); empty for any other.
std::string encode_by_extension(const TestPicture& picture, std::string_view extension);

}  // namespace kromadot::testing
