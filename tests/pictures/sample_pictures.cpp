// Test helper (native build): writes one small picture in each of several
// formats into a folder, all showing the same busy pattern (busy_rgba of
// picture_files.hpp), each with its format's one writer (the decoder tests'
// fixtures, library_fixtures.hpp and, through picture_files.hpp,
// own_fixtures.hpp), and one larger JPEG.
//
//   kromadot_sample_pictures <folder>
//
// Prints the names of the files it wrote, one per line.
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "imageinput/library_fixtures.hpp"
#include "picture_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = kromadot::testing;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t width = 53;
constexpr std::uint32_t height = 37;
constexpr std::uint32_t large_width = 700;
constexpr std::uint32_t large_height = 400;

[[noreturn]] void die(const std::string& what) {
    std::cerr << "kromadot_sample_pictures: " << what << "\n";
    std::exit(1);
}

Bytes pattern(std::uint32_t w = width, std::uint32_t h = height) { return kromadot::testing::busy_rgba(w, h); }

Bytes rgb_of(const Bytes& rgba, std::uint32_t w = width, std::uint32_t h = height) {
    return kromadot::testing::without_alpha(w, h, rgba).rgb;
}

void save(const fs::path& file, const void* data, std::size_t size) {
    std::ofstream out(file, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) die("cannot write " + file.string());
}

void save(const fs::path& file, const Bytes& bytes) { save(file, bytes.data(), bytes.size()); }
void save(const fs::path& file, const std::string& bytes) { save(file, bytes.data(), bytes.size()); }

Bytes jpeg_of(const Bytes& rgb, std::uint32_t w = width, std::uint32_t h = height) {
    return fx::encode_jpeg({.width = w, .height = h, .samples = rgb, .quality = 85});
}

// A 256-colour GIF: the pattern's colours reduced to 3-3-2 bits.
Bytes gif_of(const Bytes& rgb) {
    fx::GifPicture gif{.width = static_cast<std::uint16_t>(width), .height = static_cast<std::uint16_t>(height)};
    for (int i = 0; i < 256; ++i) {
        gif.palette.insert(gif.palette.end(), {static_cast<std::uint8_t>(((i >> 5) & 7) * 255 / 7),
                                               static_cast<std::uint8_t>(((i >> 2) & 7) * 255 / 7),
                                               static_cast<std::uint8_t>((i & 3) * 255 / 3)});
    }
    fx::GifFrame frame{.width = gif.width, .height = gif.height};
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        frame.indices.push_back(static_cast<std::uint8_t>((rgb[i] & 0xe0) | ((rgb[i + 1] >> 3) & 0x1c) | (rgb[i + 2] >> 6)));
    }
    gif.frames.push_back(std::move(frame));
    return fx::encode_gif(gif);
}

// One TIFF per compression scheme the Linux libtiff writes: the Windows
// program must read each of them as the Linux one does. Bilevel schemes get
// a 1-bit picture (the pattern's green channel, thresholded).
struct TiffSample {
    const char* name;
    std::uint16_t compression;
    bool bilevel = false;
    std::uint16_t predictor = 1;
    int lerc_add_compression = 0;
};

const TiffSample tiff_samples[] = {
    {"sample.tif", COMPRESSION_ADOBE_DEFLATE},
    {"sample-none.tif", COMPRESSION_NONE},
    {"sample-lzw.tif", COMPRESSION_LZW},
    {"sample-lzw-predictor.tif", COMPRESSION_LZW, false, PREDICTOR_HORIZONTAL},
    {"sample-deflate.tif", COMPRESSION_DEFLATE},
    {"sample-deflate-predictor.tif", COMPRESSION_ADOBE_DEFLATE, false, PREDICTOR_HORIZONTAL},
    {"sample-packbits.tif", COMPRESSION_PACKBITS},
    {"sample-jpeg.tif", COMPRESSION_JPEG},
    {"sample-pixarlog.tif", COMPRESSION_PIXARLOG},
    {"sample-lzma.tif", COMPRESSION_LZMA},
    {"sample-zstd.tif", COMPRESSION_ZSTD},
    {"sample-webp.tif", COMPRESSION_WEBP},
    {"sample-lerc.tif", COMPRESSION_LERC},
    {"sample-lerc-deflate.tif", COMPRESSION_LERC, false, 1, LERC_ADD_COMPRESSION_DEFLATE},
    {"sample-lerc-zstd.tif", COMPRESSION_LERC, false, 1, LERC_ADD_COMPRESSION_ZSTD},
    {"sample-bilevel-none.tif", COMPRESSION_NONE, true},
    {"sample-bilevel-packbits.tif", COMPRESSION_PACKBITS, true},
    {"sample-ccitt-rle.tif", COMPRESSION_CCITTRLE, true},
    {"sample-ccitt-g3.tif", COMPRESSION_CCITTFAX3, true},
    {"sample-ccitt-g4.tif", COMPRESSION_CCITTFAX4, true},
    {"sample-jbig.tif", COMPRESSION_JBIG, true},
};

Bytes tiff_of(const TiffSample& sample, const Bytes& rgb) {
    fx::TiffPicture tiff{.width = width, .height = height, .compression = sample.compression,
                         .predictor = sample.predictor, .lerc_add_compression = sample.lerc_add_compression};
    // JPEG needs strips of whole 8-line blocks; JBIG codes one strip, and
    // only whole strips at a time.
    tiff.rows_per_strip = sample.compression == COMPRESSION_JBIG ? height : 8;
    if (!sample.bilevel) {
        tiff.samples = rgb;
        return fx::encode_tiff(tiff);
    }
    tiff.photometric = PHOTOMETRIC_MINISWHITE;
    tiff.bits = 1;
    tiff.samples_per_pixel = 1;
    const std::size_t row_bytes = (width + 7) / 8;
    tiff.samples.assign(row_bytes * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Min-is-white: a set bit is black.
            if (rgb[(std::size_t{y} * width + x) * 3 + 1] < 128) {
                tiff.samples[y * row_bytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return fx::encode_tiff(tiff);
}

// Half floats, some above 1.0 so clamping is exercised.
Bytes exr_of(const Bytes& rgba) {
    fx::ExrPicture exr{.width = width, .height = height};
    const float scale[4] = {200.0f, 255.0f, 300.0f, 255.0f};
    const char* names[4] = {"R", "G", "B", "A"};
    for (std::size_t c = 0; c < 4; ++c) {
        fx::ExrChannel channel{.name = names[c], .half = true};
        for (std::size_t i = 0; i < rgba.size(); i += 4) channel.values.push_back(rgba[i + c] / scale[c]);
        exr.channels.push_back(std::move(channel));
    }
    return fx::encode_exr(exr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kromadot_sample_pictures <folder>\n";
        return 2;
    }
    const fs::path dir = argv[1];
    TIFFSetWarningHandler(nullptr);  // the legacy Deflate identifier is written on purpose
    fs::create_directories(dir);
    const Bytes rgba = pattern();
    const Bytes rgb = rgb_of(rgba);
    std::vector<std::string> written;
    auto file = [&](const char* name) {
        written.emplace_back(name);
        return dir / name;
    };
    try {
        save(file("sample.png"), fx::encode_png({.width = width, .height = height, .color = fx::PngColor::rgba, .samples = rgba}));
        save(file("sample.jpg"), jpeg_of(rgb));
        save(file("sample.gif"), gif_of(rgb));
        save(file("sample-lossy.webp"), fx::encode_webp_lossy(width, height, 4, rgba, 80.0f));
        save(file("sample-lossless.webp"), fx::encode_webp_lossless(width, height, 4, rgba));
        for (const TiffSample& sample : tiff_samples) save(file(sample.name), tiff_of(sample, rgb));
        save(file("sample.exr"), exr_of(rgba));
        save(file("sample.qoi"), fx::encode_qoi(width, height, 4, rgba));
    } catch (const std::exception& e) {
        die(e.what());
    }
    namespace pictures = kromadot::testing;
    const pictures::TestPicture picture = pictures::without_alpha(width, height, rgba);
    save(file("sample.ppm"), pictures::encode_ppm(picture));
    save(file("sample.bmp"), pictures::encode_bmp(picture));
    save(file("sample.tga"), pictures::encode_tga(picture));
    save(file("sample.ff"), pictures::encode_farbfeld(picture));
    save(file("sample.hdr"), pictures::encode_hdr(picture));
    // Large enough to be dithered on two threads, following the decoder.
    save(file("sample-large.jpg"),
         jpeg_of(rgb_of(pattern(large_width, large_height), large_width, large_height), large_width, large_height));
    for (const auto& name : written) std::cout << name << "\n";
    return 0;
}
