// Pictures made in the test, through each format's own library encoder (or,
// for a few malformed files, byte by byte), so no binary fixture is kept.
// Shared by the decoder tests, the end-to-end tests and fuzz seed generation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kromadot::testing {

using Bytes = std::vector<std::uint8_t>;

std::string as_text(const Bytes& bytes);

// ---- PNG (libspng) ----

enum class PngColor : std::uint8_t { gray = 0, rgb = 2, palette = 3, gray_alpha = 4, rgba = 6 };

struct PngPicture {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    PngColor color = PngColor::rgb;
    std::uint8_t bit_depth = 8;
    bool interlaced = false;
    // Rows as the format stores them, without filter bytes: depths below 8
    // packed from the high bit, each row starting on a byte; 16-bit samples
    // in the machine's byte order.
    Bytes samples{};
    Bytes palette{};        // RGB triples
    Bytes palette_alpha{};  // tRNS for a palette picture
    bool has_key = false;  // tRNS colour key for gray or RGB
    std::uint16_t key[3] = {0, 0, 0};
};

Bytes encode_png(const PngPicture& picture);

// The PNG signature and an IHDR chunk, nothing more.
Bytes png_header_only(std::uint32_t width, std::uint32_t height, PngColor color, std::uint8_t bit_depth);

// An animated PNG whose default image is `first` and whose second frame is
// the image of `second` (same size, both not interlaced).
Bytes make_apng(const Bytes& first, const Bytes& second);

// Where some bytes lie in a file.
struct FilePlace {
    std::size_t offset = 0;
    std::size_t size = 0;
};

// The data of the first chunk of `type` in a PNG.
FilePlace png_chunk_data(const Bytes& png, const char type[4]);

// The same PNG with its compressed image data over two IDAT chunks, the
// second holding the last `tail` bytes of the stream.
Bytes split_png_data(const Bytes& png, std::size_t tail);

// The same PNG with every chunk's CRC made to fit its bytes.
Bytes with_png_checksums(const Bytes& png);

// ---- JPEG (libjpeg) ----

enum class JpegColor { gray, rgb, cmyk, ycck };

struct JpegPicture {
    std::uint32_t width = 8;
    std::uint32_t height = 8;
    JpegColor color = JpegColor::rgb;
    // gray: 1 byte per pixel, rgb: 3, cmyk and ycck: 4 (C, M, Y, K as stored
    // in the file; the YCCK file stores them transformed).
    Bytes samples{};
    int quality = 100;
    bool adobe_marker = true;  // CMYK and YCCK only
    bool progressive = false;
};

Bytes encode_jpeg(const JpegPicture& picture);

// ---- GIF (giflib) ----

struct GifFrame {
    std::uint16_t left = 0;
    std::uint16_t top = 0;
    std::uint16_t width = 1;
    std::uint16_t height = 1;
    bool interlaced = false;
    Bytes palette{};         // local colour table (RGB triples); empty: the global one
    int transparent = -1;  // transparent colour index, -1 for none
    Bytes indices{};         // width * height, rows from the top
};

struct GifPicture {
    std::uint16_t width = 1;
    std::uint16_t height = 1;
    Bytes palette{};  // global colour table (RGB triples); may be empty
    std::vector<GifFrame> frames{};
};

Bytes encode_gif(const GifPicture& picture);

// ---- WebP (libwebp) ----

// channels 3 (RGB) or 4 (RGBA); lossless keeps the colour of transparent
// pixels exactly.
Bytes encode_webp_lossless(std::uint32_t width, std::uint32_t height, int channels, const Bytes& pixels);
Bytes encode_webp_lossy(std::uint32_t width, std::uint32_t height, int channels, const Bytes& pixels, float quality);
// Lossless frames of RGBA pixels, each the whole canvas.
Bytes encode_webp_animation(std::uint32_t width, std::uint32_t height, const std::vector<Bytes>& frames);

// An animation put together frame by frame: each frame a lossless picture
// of RGBA pixels (colours under zero alpha kept) at an even offset.
struct WebpFrame {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    Bytes pixels{};
    bool blend = true;  // alpha-blend onto the canvas, else replace
};
Bytes make_webp_animation(std::uint32_t width, std::uint32_t height, const std::vector<WebpFrame>& frames);

// ---- TIFF (libtiff) ----

struct TiffPicture {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint16_t photometric = 2;    // PHOTOMETRIC_RGB
    std::uint16_t bits = 8;
    std::uint16_t samples_per_pixel = 3;
    std::uint16_t sample_format = 1;  // SAMPLEFORMAT_UINT
    std::uint16_t extra_sample = 0;   // EXTRASAMPLE_* of the one extra sample, if any
    bool separate_planes = false;
    std::uint32_t tile_size = 0;      // 0: strips
    std::uint32_t rows_per_strip = 0; // 0: libtiff's choice
    std::uint16_t compression = 1;    // COMPRESSION_NONE; a codec the library lacks fails the writer
    std::uint16_t predictor = 1;      // PREDICTOR_NONE
    int lerc_add_compression = 0;     // LERC's second compression, for COMPRESSION_LERC
    std::uint16_t orientation = 1;    // ORIENTATION_TOPLEFT
    std::vector<std::uint16_t> colormap{};  // red, then green, then blue entries
    // Pixels with interleaved samples, rows from the top, sub-byte depths
    // packed from the high bit with rows starting on a byte, wider samples
    // in the machine's byte order.
    Bytes samples{};
    bool add_second_page = false;  // a 1x1 gray page after this one
};

Bytes encode_tiff(const TiffPicture& picture);

// The stored (compressed) data of the first page's first strip or tile.
FilePlace tiff_first_strip(const Bytes& tiff);

// ---- OpenEXR ----

struct ExrChannel {
    std::string name{};
    bool half = false;          // stored as half, else as float
    std::vector<float> values{};  // width * height
};

struct ExrPicture {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    int origin_x = 0;  // data window origin
    int origin_y = 0;
    bool tiled = false;
    int compression = 3;  // Imf::Compression: 0 none, 1 RLE, 2 ZIPS, 3 ZIP, 4 PIZ, 5 PXR24, 6 B44, 7 B44A, 8 DWAA, 9 DWAB
    std::vector<ExrChannel> channels{};
    bool add_second_part = false;  // a multi-part file: this picture, then a 1x1 part of float R, G, B 0.75
};

Bytes encode_exr(const ExrPicture& picture);

// ---- QOI (qoi.h) ----

Bytes encode_qoi(std::uint32_t width, std::uint32_t height, int channels, const Bytes& pixels);

}  // namespace kromadot::testing
