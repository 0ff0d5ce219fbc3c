// Test helper (native build): writes one small picture in each of several
// formats into a folder, all showing the same busy pattern (busy_rgba of
// picture_files.hpp), with the libraries' own encoders or the byte-by-byte
// ones of picture_files.hpp, and one larger JPEG.
//
//   kromadot_sample_pictures <folder>
//
// Prints the names of the files it wrote, one per line.
#include <cstdio>  // jpeglib.h needs FILE

#include <gif_lib.h>
#include <jpeglib.h>
#include <spng.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <ImfRgbaFile.h>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "picture_files.hpp"

namespace {

namespace fs = std::filesystem;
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

void write_png(const fs::path& file, const Bytes& rgba) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    if (int rc = spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE); rc != 0) {
        die(std::string("png: ") + spng_strerror(rc));
    }
    std::size_t size = 0;
    int error = 0;
    void* png = spng_get_png_buffer(ctx, &size, &error);
    if (png == nullptr) die("png: no buffer");
    save(file, png, size);
    std::free(png);
    spng_ctx_free(ctx);
}

void write_jpeg(const fs::path& file, const Bytes& rgb, std::uint32_t w = width, std::uint32_t h = height) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[std::size_t{cinfo.next_scanline} * w * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    save(file, out, size);
    std::free(out);
}

int gif_output(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
}

// A 256-colour GIF: the pattern's colours reduced to 3-3-2 bits.
void write_gif(const fs::path& file, const Bytes& rgb) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_output, &error);
    if (gif == nullptr) die("gif: open");
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i) {
        colors[i].Red = static_cast<GifByteType>(((i >> 5) & 7) * 255 / 7);
        colors[i].Green = static_cast<GifByteType>(((i >> 2) & 7) * 255 / 7);
        colors[i].Blue = static_cast<GifByteType>((i & 3) * 255 / 3);
    }
    ColorMapObject* map = GifMakeMapObject(256, colors);
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_ERROR ||
        EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_ERROR) {
        die("gif: header");
    }
    Bytes line(width);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = &rgb[(std::size_t{y} * width + x) * 3];
            line[x] = static_cast<std::uint8_t>((p[0] & 0xe0) | ((p[1] >> 3) & 0x1c) | (p[2] >> 6));
        }
        if (EGifPutLine(gif, line.data(), width) == GIF_ERROR) die("gif: line");
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    save(file, out.data(), out.size());
}

void write_webp(const fs::path& lossy, const fs::path& lossless, const Bytes& rgba) {
    std::uint8_t* out = nullptr;
    std::size_t size = WebPEncodeRGBA(rgba.data(), width, height, width * 4, 80.0f, &out);
    if (size == 0) die("webp: lossy");
    save(lossy, out, size);
    WebPFree(out);
    size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
    if (size == 0) die("webp: lossless");
    save(lossless, out, size);
    WebPFree(out);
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

void write_tiff(const fs::path& file, const TiffSample& sample, const Bytes& rgb) {
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    if (tif == nullptr) die("tiff: open");
    const std::string name = sample.name;
    auto set = [&](const char* what, int ok) {
        if (ok != 1) die(name + ": cannot set " + what);
    };
    set("width", TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width));
    set("height", TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height));
    set("planar configuration", TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG));
    if (sample.bilevel) {
        set("samples", TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1));
        set("bits", TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1));
        set("photometric", TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE));
    } else {
        set("samples", TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3));
        set("bits", TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8));
        set("photometric", TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB));
    }
    // Fails when the library lacks the codec.
    set("compression", TIFFSetField(tif, TIFFTAG_COMPRESSION, sample.compression));
    if (sample.predictor != 1) set("predictor", TIFFSetField(tif, TIFFTAG_PREDICTOR, sample.predictor));
    if (sample.lerc_add_compression != 0) {
        set("LERC's second compression", TIFFSetField(tif, TIFFTAG_LERC_ADD_COMPRESSION, sample.lerc_add_compression));
    }
    if (sample.compression == COMPRESSION_PIXARLOG) {
        set("PixarLog data format", TIFFSetField(tif, TIFFTAG_PIXARLOGDATAFMT, PIXARLOGDATAFMT_8BIT));
    }
    // JPEG needs strips of whole 8-line blocks; JBIG codes one strip, and
    // only whole strips at a time.
    const std::uint32_t rows_per_strip = sample.compression == COMPRESSION_JBIG ? height : 8;
    set("rows per strip", TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip));

    const std::size_t row_bytes = sample.bilevel ? (width + 7) / 8 : std::size_t{width} * 3;
    Bytes pixels(row_bytes * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = &pixels[y * row_bytes];
        if (!sample.bilevel) {
            std::memcpy(row, &rgb[y * row_bytes], row_bytes);
            continue;
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            // Min-is-white: a set bit is black.
            if (rgb[(std::size_t{y} * width + x) * 3 + 1] < 128) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    for (std::uint32_t y = 0; y < height; y += rows_per_strip) {
        const std::uint32_t rows = std::min(rows_per_strip, height - y);
        if (TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), &pixels[y * row_bytes],
                                  static_cast<tmsize_t>(rows * row_bytes)) < 0) {
            die(name + ": strip");
        }
    }
    TIFFClose(tif);
}

// Half floats, some above 1.0 so clamping is exercised.
void write_exr(const fs::path& file, const Bytes& rgba) {
    std::vector<Imf::Rgba> pixels(std::size_t{width} * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = Imf::Rgba(rgba[i * 4] / 200.0f, rgba[i * 4 + 1] / 255.0f, rgba[i * 4 + 2] / 300.0f,
                              rgba[i * 4 + 3] / 255.0f);
    }
    Imf::RgbaOutputFile out(file.c_str(), static_cast<int>(width), static_cast<int>(height), Imf::WRITE_RGBA);
    out.setFrameBuffer(pixels.data(), 1, width);
    out.writePixels(static_cast<int>(height));
}

void write_qoi(const fs::path& file, const Bytes& rgba) {
    qoi_desc desc{width, height, 4, QOI_SRGB};
    int size = 0;
    void* out = qoi_encode(rgba.data(), &desc, &size);
    if (out == nullptr) die("qoi");
    save(file, out, static_cast<std::size_t>(size));
    std::free(out);
}

void save(const fs::path& file, const std::string& bytes) { save(file, bytes.data(), bytes.size()); }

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
    write_png(file("sample.png"), rgba);
    write_jpeg(file("sample.jpg"), rgb);
    write_gif(file("sample.gif"), rgb);
    write_webp(file("sample-lossy.webp"), file("sample-lossless.webp"), rgba);
    for (const TiffSample& sample : tiff_samples) write_tiff(file(sample.name), sample, rgb);
    write_exr(file("sample.exr"), rgba);
    write_qoi(file("sample.qoi"), rgba);
    namespace pictures = kromadot::testing;
    const pictures::TestPicture picture = pictures::without_alpha(width, height, rgba);
    save(file("sample.ppm"), pictures::encode_ppm(picture));
    save(file("sample.bmp"), pictures::encode_bmp(picture));
    save(file("sample.tga"), pictures::encode_tga(picture));
    save(file("sample.ff"), pictures::encode_farbfeld(picture));
    save(file("sample.hdr"), pictures::encode_hdr(picture));
    // Large enough to be dithered on two threads, following the decoder.
    write_jpeg(file("sample-large.jpg"), rgb_of(pattern(large_width, large_height), large_width, large_height),
               large_width, large_height);
    for (const auto& name : written) std::cout << name << "\n";
    return 0;
}
