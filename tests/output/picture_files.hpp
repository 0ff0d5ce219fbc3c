// Small pictures written byte by byte (PNG through libspng's encoder, JPEG
// through the decoder tests' libjpeg one), for the end-to-end runs and for
// scripts/run.sh's sample picture.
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

std::string encode_ppm(const TestPicture& picture);       // P6, maxval 255
std::string encode_pam(const TestPicture& picture);       // P7, TUPLTYPE RGB
std::string encode_bmp(const TestPicture& picture);       // 24-bit, bottom-up rows
std::string encode_farbfeld(const TestPicture& picture);  // 16-bit RGBA, opaque
std::string encode_png(const TestPicture& picture);       // 8-bit RGB
std::string encode_jpeg(const TestPicture& picture);      // quality 90, no chroma subsampling

// By file extension ("png", "jpg", "ppm", "pam", "bmp", "ff"); empty for any other.
std::string encode_by_extension(const TestPicture& picture, std::string_view extension);

}  // namespace kromadot::testing
