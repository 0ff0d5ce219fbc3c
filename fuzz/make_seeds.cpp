// Writes seed inputs for every fuzz target into <dir>/<target>/, generated
// from our own settings texts and the test fixtures' encoders (nothing
// third-party is kept), and the small files of the hostile-picture table, so
// that every fuzz run first replays them (a finding there is a regression).
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hardening/hostile_pictures.hpp"
#include "imageinput/library_fixtures.hpp"
#include "imageinput/own_fixtures.hpp"
#include "settings/settings.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fx = kromadot::fixtures;
namespace tx = kromadot::testing;

// Set once by main before the first seed is written. Both seed functions build their paths from
// it, and so does the check for empty folders at the end of main.
std::filesystem::path seed_dir;

// Writes one seed to <dir>/<target>/<name>, so ("fuzz_png", "rgb8") becomes fuzz_png/rgb8 below
// the directory given. An existing file of that name is replaced: names must differ within a
// target, and a second run refreshes the seeds instead of adding to them. Nothing here or in main
// catches an exception, so an encoder that throws in the argument of a plain seed call ends the
// program; seed_from is the variant that carries on.
void seed(const std::string& target, const std::string& name, std::string_view bytes) {
    const auto folder = seed_dir / target;
    // Does nothing when the folder is already there, so it can run before every file.
    std::filesystem::create_directories(folder);
    // Binary mode keeps a platform that translates line endings from altering 0x0A bytes inside a
    // picture.
    std::ofstream out(folder / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Views the bytes as characters without copying them; the view need only last for the call. Texts
// such as the built-in palette go straight to the overload above.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    seed(target, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Counts refused seeds and formats left without seeds; main turns any count above zero into exit
// status 1 after everything else has been written.
int failures = 0;

// A seed from an encoder that may refuse the combination asked for: the
// refusal is reported (and fails the program) without stopping the others.
template <class Make>
void seed_from(const std::string& target, const std::string& name, Make make) {
    // make() runs inside the try and before seed is entered, so a refusing encoder leaves no empty
    // file behind. Exceptions from creating the folder are caught here as well.
    try {
        seed(target, name, make());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: %s/%s: %s\n", target.c_str(), name.c_str(), e.what());
        ++failures;
    }
}

// The fuzz target that decodes files with this extension, by the list of
// formats; an extension it lacks keeps its own name.
std::string target_for(const std::filesystem::path& file_name) {
    // Has to be a named string, because the view on the next line points into it.
    const std::string ext = file_name.extension().string();
    // extension() keeps its dot, so ".png" becomes "png". A name without an extension gives an
    // empty string, where substr(1) would throw; it starts at 0 instead and the result is plain
    // "fuzz_".
    const std::string_view bare = std::string_view(ext).substr(ext.empty() ? 0 : 1);
// Each entry of the list becomes one comparison here, and the first match returns. The comparison
// is case-sensitive.
#define KROMADOT_EXTENSION(format, extension, name, decode, feed) \
    if (bare == extension) return "fuzz_" #format;
#include "imageinput/formats.inc"
    return "fuzz_" + std::string(bare);
}

// A small picture with some structure: a gradient and a few sharp edges.
Bytes pattern(std::uint32_t width, std::uint32_t height, int channels) {
    // The result holds width * height * channels bytes, row by row with the channels interleaved
    // and no padding. Callers also use it for packed or wide samples by counting bytes instead of
    // pixels: pattern(3, 3, 2) fills a 3x3 picture of 16-bit grey, and pattern(row_bytes, height,
    // 1) fills rows of any depth.
    Bytes pixels;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // The gradient wraps at 256, and the last term adds 80 wherever bit 2 of x and y
                // differs, which makes edges every four pixels. At y = 0 and c = 0, x = 1 gives
                // 37, x = 4 gives 148 + 80 = 228, and x = 7 gives 339, which wraps to 83.
                const auto v = (x * 37 + y * 11 + static_cast<std::uint32_t>(c) * 91 + ((x ^ y) & 4) * 20) & 0xFF;
                // The fourth channel follows x alone: 0 in the first column, 250 at x = 5, then
                // 300 wrapped to 44 at x = 6. Where it serves as alpha, a picture thus has fully
                // transparent, partly transparent and nearly opaque columns.
                pixels.push_back(static_cast<std::uint8_t>(c == 3 ? (x * 50) & 0xFF : v));
            }
        }
    }
    return pixels;
}

// One 32-bit sample per byte with its value unchanged, for the PNM and PAM writers, whose samples
// may exceed 255.
std::vector<std::uint32_t> widen(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The seeds of each format; main calls one a format with a decoder, by the
// list of formats, so a format without its seeds does not compile.
void seeds_png() {
    // PNG: several colour types and depths, interlaced, palette with alpha.
    {
        tx::PngPicture rgb{.width = 5, .height = 4, .samples = pattern(5, 4, 3)};
        seed("fuzz_png", "rgb8", tx::encode_png(rgb));
        tx::PngPicture rgba{.width = 4, .height = 3, .color = tx::PngColor::rgba, .interlaced = true,
                            .samples = pattern(4, 3, 4)};
        seed("fuzz_png", "rgba8_interlaced", tx::encode_png(rgba));
        tx::PngPicture gray16{.width = 3, .height = 3, .color = tx::PngColor::gray, .bit_depth = 16,
                              .samples = pattern(3, 3, 2)};
        seed("fuzz_png", "gray16", tx::encode_png(gray16));
        // Four pixels of 4 bits take two bytes a row, so the rows hold the indices 0 1 2 3 and 3 2
        // 1 0. The alpha list is shorter than the palette, which PNG allows: entry 1 is
        // transparent and entries 2 and 3 count as opaque.
        tx::PngPicture pal{.width = 4, .height = 2, .color = tx::PngColor::palette, .bit_depth = 4,
                           .samples = {0x01, 0x23, 0x32, 0x10}, .palette = pattern(4, 1, 3),
                           .palette_alpha = {255, 0}};
        seed("fuzz_png", "palette4", tx::encode_png(pal));
        seed("fuzz_png", "apng", tx::make_apng(tx::encode_png(rgb), tx::encode_png(rgb)));
    }
    // Every PNG colour type at each of its bit depths, plain and interlaced.
    for (const auto& [color, channels, depths] :
         std::vector<std::tuple<tx::PngColor, std::uint32_t, std::vector<std::uint8_t>>>{
             {tx::PngColor::gray, 1, {1, 2, 4, 8, 16}},
             {tx::PngColor::rgb, 3, {8, 16}},
             {tx::PngColor::palette, 1, {1, 2, 4, 8}},
             {tx::PngColor::gray_alpha, 2, {8, 16}},
             {tx::PngColor::rgba, 4, {8, 16}}}) {
        for (const std::uint8_t depth : depths) {
            // Fifteen pairs of colour type and depth, each plain and interlaced, make 30 files.
            for (const bool interlaced : {false, true}) {
                const std::uint32_t width = 11, height = 9;
                // Bits rounded up to whole bytes, as PNG packs its rows: 11 grey pixels of 1 bit
                // take 2 bytes, 11 RGB pixels of 16 bits take 66.
                const std::uint32_t row_bytes = (width * channels * depth + 7) / 8;
                tx::PngPicture png{.width = width, .height = height, .color = color, .bit_depth = depth,
                                   .interlaced = interlaced, .samples = pattern(row_bytes, height, 1)};
                // The packed rows can hold any index the depth allows, so the palette gets all
                // 2^depth entries (2 at depth 1, 256 at depth 8) and no index falls outside it.
                if (color == tx::PngColor::palette) png.palette = pattern(1u << depth, 1, 3);
                // PNG has a transparent key colour for grey and RGB alone: a palette carries a
                // list of alphas instead, and the other two types have an alpha channel.
                if (color == tx::PngColor::gray || color == tx::PngColor::rgb) png.has_key = true;
                seed("fuzz_png", "type" + std::to_string(static_cast<int>(color)) + "_depth" + std::to_string(depth) +
                                     (interlaced ? "_interlaced" : ""),
                     tx::encode_png(png));
            }
        }
    }
}

void seeds_jpeg() {
    // JPEG: grey, RGB, CMYK, progressive.
    {
        seed("fuzz_jpeg", "rgb", tx::encode_jpeg({.width = 16, .height = 8, .samples = pattern(16, 8, 3), .quality = 80}));
        seed("fuzz_jpeg", "gray", tx::encode_jpeg({.width = 8, .height = 8, .color = tx::JpegColor::gray,
                                                   .samples = pattern(8, 8, 1)}));
        seed("fuzz_jpeg", "cmyk", tx::encode_jpeg({.width = 8, .height = 8, .color = tx::JpegColor::cmyk,
                                                   .samples = pattern(8, 8, 4)}));
        seed("fuzz_jpeg", "progressive", tx::encode_jpeg({.width = 9, .height = 7, .samples = pattern(9, 7, 3),
                                                          .progressive = true}));
    }
    // JPEG: qualities (different tables), sizes that leave partial blocks, YCCK.
    for (const int quality : {5, 50, 95}) {
        for (const bool progressive : {false, true}) {
            seed("fuzz_jpeg", "rgb_q" + std::to_string(quality) + (progressive ? "_progressive" : ""),
                 tx::encode_jpeg({.width = 33, .height = 17, .samples = pattern(33, 17, 3), .quality = quality,
                                  .progressive = progressive}));
        }
    }
    seed("fuzz_jpeg", "ycck", tx::encode_jpeg({.width = 8, .height = 8, .color = tx::JpegColor::ycck,
                                               .samples = pattern(8, 8, 4)}));
    // Without the Adobe marker nothing in the file states the colour transform, and libjpeg takes
    // four components as plain CMYK.
    seed("fuzz_jpeg", "cmyk_no_adobe", tx::encode_jpeg({.width = 8, .height = 8, .color = tx::JpegColor::cmyk,
                                                        .samples = pattern(8, 8, 4), .adobe_marker = false}));
}

void seeds_gif() {
    // GIF: two frames, transparency, interlacing.
    {
        tx::GifPicture gif{.width = 6, .height = 4, .palette = pattern(4, 1, 3)};
        // Parentheses matter here: Bytes(24, 1) is 24 pixels of index 1, while braces would give
        // the two bytes 24 and 1.
        gif.frames.push_back({.width = 6, .height = 4, .indices = Bytes(24, 1)});
        // Smaller than the canvas and set off from its corner. Its index 0 is transparent, so that
        // pixel leaves the first frame's colour standing.
        gif.frames.push_back({.left = 1, .top = 1, .width = 3, .height = 2, .interlaced = true, .transparent = 0,
                              .indices = {0, 1, 2, 3, 2, 1}});
        seed("fuzz_gif", "two_frames", tx::encode_gif(gif));
    }
    // GIF: a local colour table, frames that leave the canvas partly bare.
    {
        tx::GifPicture gif{.width = 20, .height = 12, .palette = pattern(16, 1, 3)};
        Bytes indices = pattern(20, 12, 1);
        // The pattern runs up to 255 but the palette has 16 entries; the mask keeps each index
        // inside it.
        for (auto& i : indices) i &= 15;
        gif.frames.push_back({.width = 20, .height = 12, .indices = indices});
        // Every pixel has the transparent index, so this frame brings its own colour table yet
        // paints nothing.
        gif.frames.push_back({.left = 5, .top = 3, .width = 4, .height = 4, .palette = pattern(4, 1, 3),
                              .transparent = 2, .indices = Bytes(16, 2)});
        // Rows 8 to 11, the bottom of the canvas: 20 * 4 = 80 indices, taken from the start of the
        // first frame's.
        gif.frames.push_back({.left = 0, .top = 8, .width = 20, .height = 4, .interlaced = true,
                              .indices = Bytes(indices.begin(), indices.begin() + 80)});
        seed("fuzz_gif", "local_palette", tx::encode_gif(gif));
    }
}

void seeds_webp() {
    // WebP: lossless, lossy, animated.
    {
        seed("fuzz_webp", "lossless", tx::encode_webp_lossless(5, 4, 4, pattern(5, 4, 4)));
        seed("fuzz_webp", "lossy", tx::encode_webp_lossy(16, 16, 3, pattern(16, 16, 3), 50.0f));
        seed("fuzz_webp", "animation", tx::encode_webp_animation(4, 4, {pattern(4, 4, 4), pattern(4, 4, 4)}));
    }
    // WebP: lossy with alpha, lossy at two qualities, lossless RGB, frames placed on a canvas.
    seed("fuzz_webp", "lossy_alpha", tx::encode_webp_lossy(17, 13, 4, pattern(17, 13, 4), 75.0f));
    seed("fuzz_webp", "lossy_q5", tx::encode_webp_lossy(40, 24, 3, pattern(40, 24, 3), 5.0f));
    seed("fuzz_webp", "lossless_rgb", tx::encode_webp_lossless(23, 9, 3, pattern(23, 9, 3)));
    // The second frame's offsets are even because WebP stores them halved. With blending off, its
    // pixels replace the canvas, alpha included, instead of being laid over it.
    seed("fuzz_webp", "placed_frames",
         tx::make_webp_animation(8, 8, {{.width = 8, .height = 8, .pixels = pattern(8, 8, 4)},
                                        {.left = 2, .top = 4, .width = 3, .height = 2, .pixels = pattern(3, 2, 4),
                                         .blend = false}}));
}

void seeds_tiff() {
    // TIFF: RGB, 16-bit grey, palette, float, tiled.
    {
        seed("fuzz_tiff", "rgb8", tx::encode_tiff({.width = 4, .height = 3, .samples = pattern(4, 3, 3)}));
        seed("fuzz_tiff", "gray16", tx::encode_tiff({.width = 3, .height = 2, .photometric = 1, .bits = 16,
                                                     .samples_per_pixel = 1, .samples = pattern(3, 2, 2)}));
        seed("fuzz_tiff", "lzw_tiled", tx::encode_tiff({.width = 20, .height = 18, .tile_size = 16,
                                                        .compression = 5, .samples = pattern(20, 18, 3)}));
    }
    // TIFF: every codec the library has, strips and tiles; depths, planes, photometrics.
    for (const std::uint16_t compression :
         {1, 5, 8, 32946, 32773, 7, 34925, 50000, 50001, 34887, 32909}) {
        // 0 stands for strips. With 16, the 20x18 picture needs 2x2 tiles, of which the right ones
        // hold 4 real columns and the lower ones 2 real rows.
        for (const std::uint32_t tile : {0u, 16u}) {
            // The PixarLog encoder sizes its buffer by the rows per strip,
            // which tiles leave unbounded.
            if (tile != 0 && compression == 32909) continue;
            // Eight rows per strip split the 18 rows into 8, 8 and 2, so the last strip is a short
            // one.
            tx::TiffPicture tiff{.width = 20, .height = 18, .tile_size = tile, .rows_per_strip = tile ? 0u : 8u,
                                 .compression = compression, .samples = pattern(20, 18, 3)};
            // The lambda puts the encoding off until seed_from is inside its try. Passing the
            // finished bytes would let a refusal escape before seed_from began.
            seed_from("fuzz_tiff", "rgb_c" + std::to_string(compression) + (tile ? "_tiled" : ""),
                      [&] { return tx::encode_tiff(tiff); });
        }
    }
    for (const std::uint16_t compression : {1, 2, 3, 4, 32773, 34661}) {  // bilevel: CCITT, JBIG
        // 19 pixels of one bit fill 3 bytes a row with 5 bits to spare, hence pattern(3, 7, 1).
        seed_from("fuzz_tiff", "bilevel_c" + std::to_string(compression), [&] {
            return tx::encode_tiff({.width = 19, .height = 7, .photometric = 0, .bits = 1, .samples_per_pixel = 1,
                                    .compression = compression, .samples = pattern(3, 7, 1)});
        });
    }
    // Rows are rounded up to whole bytes: nine pixels take 3 bytes at 2 bits, 5 at 4 bits, 18 at
    // 16 bits and 36 at 32 bits.
    for (const std::uint16_t bits : {2, 4, 16, 32}) {
        seed("fuzz_tiff", "gray" + std::to_string(bits) + "_lzw",
             tx::encode_tiff({.width = 9, .height = 5, .photometric = 1, .bits = bits, .samples_per_pixel = 1,
                              .compression = 5, .samples = pattern((9 * bits + 7) / 8, 5, 1)}));
    }
    seed("fuzz_tiff", "float32_rgb_planar_deflate",
         tx::encode_tiff({.width = 6, .height = 4, .bits = 32, .sample_format = 3, .separate_planes = true,
                          .compression = 8, .samples = [] {
                              Bytes b;
                              for (int i = 0; i < 6 * 4 * 3; ++i) {
                                  // The 72 samples rise from 0 to 71/72, all within 0 to 1, and
                                  // their bytes are appended in the machine's own order.
                                  const float f = static_cast<float>(i) / 72.0f;
                                  const auto* p = reinterpret_cast<const std::uint8_t*>(&f);
                                  b.insert(b.end(), p, p + 4);
                              }
                              return b;
                          }()}));
    // Eight bytes a pixel: four samples of 16 bits. At 17x17 the picture is one pixel past a
    // 16-pixel tile both ways, so three of its four tiles are mostly padding.
    seed("fuzz_tiff", "rgba16_zstd_tiled",
         tx::encode_tiff({.width = 17, .height = 17, .bits = 16, .samples_per_pixel = 4, .extra_sample = 2,
                          .tile_size = 16, .compression = 50000, .samples = pattern(17, 17, 8)}));
    seed("fuzz_tiff", "cmyk_packbits", tx::encode_tiff({.width = 5, .height = 5, .photometric = 5,
                                                         .samples_per_pixel = 4, .compression = 32773,
                                                         .samples = pattern(5, 5, 4)}));
    {
        std::vector<std::uint16_t> map;
        // A TIFF colour map lists all reds, then all greens, then all blues: 3 * 16 values for
        // 4-bit indices. The largest, 47 * 1361 = 63967, still fits in 16 bits.
        for (int i = 0; i < 3 * 16; ++i) map.push_back(static_cast<std::uint16_t>(i * 1361));
        seed("fuzz_tiff", "palette4_lzw", tx::encode_tiff({.width = 7, .height = 3, .photometric = 3, .bits = 4,
                                                           .samples_per_pixel = 1, .compression = 5,
                                                           .colormap = map, .samples = pattern(4, 3, 1)}));
    }
}

void seeds_exr() {
    // OpenEXR: half RGB and float RGBA.
    {
        tx::ExrPicture exr{.width = 3, .height = 2};
        for (const char* name : {"R", "G", "B"}) {
            // 2.0 and -1.0 lie outside the 0 to 1 range, so the conversion to 8 bits meets values
            // on both sides of it.
            exr.channels.push_back({.name = name, .half = true, .values = {0.0f, 0.25f, 0.5f, 1.0f, 2.0f, -1.0f}});
        }
        seed("fuzz_exr", "half_rgb", tx::encode_exr(exr));
        // The same picture is changed after its first encoding, so this second seed differs in two
        // ways: it is tiled, and a float channel stands beside the half ones.
        exr.tiled = true;
        exr.channels.push_back({.name = "A", .half = false, .values = {1, 1, 0, 0, 1, 0.5f}});
        seed("fuzz_exr", "tiled_rgba", tx::encode_exr(exr));
    }
    // OpenEXR: every compression, scan lines and tiles, half and float.
    for (int compression = 0; compression <= 9; ++compression) {
        for (const bool tiled : {false, true}) {
            tx::ExrPicture exr{.width = 37, .height = 19, .tiled = tiled, .compression = compression};
            for (const char* name : {"R", "G", "B", "A"}) {
                std::vector<float> values;
                // The channel's letter shifts the sequence, so the channels differ: R (82) starts
                // at 3.2 and 3.9, G (71) at 2.1 and 2.8. Values run from 0 to 4.9, alpha included.
                for (int i = 0; i < 37 * 19; ++i) values.push_back(static_cast<float>((i * 7 + name[0]) % 50) / 10.0f);
                exr.channels.push_back({.name = name, .half = name[0] != 'A', .values = values});
            }
            seed_from("fuzz_exr", "c" + std::to_string(compression) + (tiled ? "_tiled" : ""),
                      [&] { return tx::encode_exr(exr); });
        }
    }
    {
        tx::ExrPicture luma{.width = 8, .height = 8, .compression = 4};
        luma.channels.push_back({.name = "Y", .half = true, .values = std::vector<float>(64, 0.5f)});
        seed("fuzz_exr", "luminance_piz", tx::encode_exr(luma));
    }
}

// QOI: RGB and RGBA.
void seeds_qoi() {
    seed("fuzz_qoi", "rgba", tx::encode_qoi(6, 5, 4, pattern(6, 5, 4)));
    seed("fuzz_qoi", "rgb", tx::encode_qoi(3, 3, 3, pattern(3, 3, 3)));
}

// Our own formats, written byte by byte.
void seeds_pnm() {
    seed("fuzz_pnm", "p6", fx::make_pnm('6', 4, 3, 255, widen(pattern(4, 3, 3))));
    // A maximum of 1000 is neither 255 nor 65535, so samples have to be scaled by it; 999 and 1000
    // sit at the top of the range. The 12 samples are 2x2 pixels of three.
    seed("fuzz_pnm", "p3_comments", fx::make_pnm_commented('3', 2, 2, 1000, {0, 1, 2, 3, 4, 5, 999, 1000, 7, 8, 9, 10}));
    seed("fuzz_pnm", "p1", fx::make_pnm('1', 3, 2, 1, {0, 1, 0, 1, 1, 0}));
    // A maximum above 255 makes PNM store two bytes per sample, and 300 and 40000 come out wrong
    // if either byte is lost or swapped.
    seed("fuzz_pnm", "p5_16bit", fx::make_pnm('5', 2, 2, 65535, {0, 300, 65535, 40000}));
    seed("fuzz_pnm", "pam_rgba", fx::make_pam(2, 2, 4, 255, "RGB_ALPHA", widen(pattern(2, 2, 4))));
}

void seeds_farbfeld() {
    seed("fuzz_farbfeld", "small", fx::make_farbfeld(2, 2, {0, 1, 2, 65535, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

void seeds_tga() {
    seed("fuzz_tga", "truecolor", fx::make_tga({.width = 3, .height = 2, .pixels = pattern(3, 2, 3)}));
    // In the descriptor 0x28 the low four bits give 8 alpha bits, and bit 5 puts the first row at
    // the top.
    seed("fuzz_tga", "rle32", fx::make_tga({.image_type = 10, .pixel_depth = 32, .descriptor = 0x28, .width = 4,
                                            .height = 2, .pixels = fx::tga_rle(pattern(4, 2, 4), 4)}));
    seed("fuzz_tga", "colormapped", fx::make_tga({.image_type = 1, .pixel_depth = 8, .width = 2, .height = 2,
                                                  .colormap_type = 1, .colormap_length = 2, .colormap_entry_size = 24,
                                                  .colormap = pattern(2, 1, 3), .pixels = {0, 1, 1, 0}}));
}

void seeds_bmp() {
    seed("fuzz_bmp", "rgb24", fx::make_bmp({.width = 3, .height = 2,
                                            .pixels = fx::bmp_rows({pattern(3, 1, 3), pattern(3, 1, 3)})}));
    // The pixel bytes are run-length pairs: 4,1 is four pixels of index 1, 0,0 ends the row, 2,0
    // and 2,1 fill the next row with two pixels of each index, and 0,1 ends the picture. Palette
    // entries take four bytes each: black, then white.
    seed("fuzz_bmp", "pal8_rle", fx::make_bmp({.width = 4, .height = 2, .bpp = 8, .compression = 1, .colors_used = 2,
                                               .palette = {0, 0, 0, 0, 255, 255, 255, 0},
                                               .pixels = {4, 1, 0, 0, 2, 0, 2, 1, 0, 1}}));
    // A negative height means the rows are stored from the top down. Pixels of 32 bits need no row
    // padding, so the pattern serves as it is.
    seed("fuzz_bmp", "bitfields_v5", fx::make_bmp({.header_size = 124, .width = 2, .height = -2, .bpp = 32,
                                                   .compression = 3,
                                                   .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                                                   .pixels = pattern(2, 2, 4)}));
}

void seeds_ico() {
    seed("fuzz_ico", "png_and_bmp",
         fx::make_ico({{.width = 2, .height = 2, .bpp = 32, .data = fx::make_png_rgba(2, 2, pattern(2, 2, 4))},
                       {.width = 1, .height = 1, .bpp = 24,
                        .data = fx::make_dib({.width = 1, .height = 2, .pixels = {1, 2, 3, 0, 0, 0, 0, 0}})}}));
}

void seeds_dds() {
    // The first colour (red) is numerically greater than the second (blue), which selects the mode
    // with four opaque colours. 0x1B is binary 00 01 10 11, so each row uses all four.
    seed("fuzz_dds", "bc1", fx::make_dds({.fourcc = "DXT1", .data = fx::bc1_block(0xF800, 0x001F, 0x1B1B1B1B)}));
    {
        // A BC3 block is 16 bytes, the alpha half before the colour half. The 12 hex digits are 48
        // bits, a 3-bit alpha index for each of the 16 pixels.
        Bytes bc3 = fx::bc3_alpha_block(255, 0, 0x123456789ABCull);
        const Bytes colour = fx::bc1_block(0x07E0, 0xFFFF, 0xE4E4E4E4);
        bc3.insert(bc3.end(), colour.begin(), colour.end());
        seed("fuzz_dds", "bc3", fx::make_dds({.fourcc = "DXT5", .data = bc3}));
    }
    seed("fuzz_dds", "rgba_masks", fx::make_dds({.width = 2, .height = 2, .pf_flags = 0x41, .bit_count = 32,
                                                 .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                                                 .data = pattern(2, 2, 4)}));
}

void seeds_hdr() {
    // Two pixels a row is below the width of 8 at which Radiance run-length rows begin, so these
    // pixels are stored flat. The one with exponent 0 is black.
    seed("fuzz_hdr", "flat", fx::make_hdr({"#?RADIANCE", "FORMAT=32-bit_rle_rgbe"}, "-Y 2 +X 2",
                                          fx::hdr_flat({{128, 64, 32, 129}, {1, 2, 3, 128}, {0, 0, 0, 0}, {255, 255, 255, 130}})));
    {
        // Twelve pixels are wide enough for a run-length row. The odd pixel at index 3 breaks each
        // channel into 3 equal values, a single one and 8 equal ones.
        std::vector<fx::Rgbe> line(12, fx::Rgbe{100, 50, 25, 128});
        line[3] = {1, 2, 3, 4};
        seed("fuzz_hdr", "rle", fx::make_hdr({"#?RADIANCE", "FORMAT=32-bit_rle_rgbe"}, "-Y 1 +X 12",
                                             fx::hdr_rle_scanline(line)));
    }
}

}  // namespace

// Returns 2 for wrong usage, 1 when a seed was refused or a format has none, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <dir>\n");
        return 2;
    }
    seed_dir = argv[1];

    // The settings target belongs to no picture format, so the list of formats does not reach it
    // and its seeds are written here.
    seed("fuzz_settings", "palette", kromadot::builtin_palette_text);
    seed("fuzz_settings", "kernel", kromadot::builtin_kernel_text);
    seed("fuzz_settings", "mixed", "name = \"x\"\npalette = [[1, 2, 3, 4], [5, 6]]\n[t]\nk = 1.5e3");

// An entry for png becomes seeds_png(); in this place.
#define KROMADOT_DECODER(format, kind) seeds_##format();
#include "imageinput/formats.inc"

    for (const kromadot::hostile::HostileCase& c : kromadot::hostile::hostile_cases()) {
        // Cases without bytes give the fuzzers nothing to start from, and those above 64 KiB are
        // left out to keep the seeds small; one of exactly 65536 bytes is kept.
        if (c.bytes.empty() || c.bytes.size() > 65536) continue;
        // The prefix keeps a case from overwriting a seed written above in the same folder.
        seed(target_for(c.file_name), "hostile_" + c.file_name, c.bytes);
    }
    // A seed writer that writes into another format's folder leaves its own empty.
#define KROMADOT_DECODER(format, kind)                                                         \
    if (!std::filesystem::exists(seed_dir / "fuzz_" #format) ||                                \
        std::filesystem::is_empty(seed_dir / "fuzz_" #format)) {                               \
        std::fprintf(stderr, "make_seeds: no seeds for fuzz_%s\n", #format);                  \
        ++failures;                                                                            \
    }
#include "imageinput/formats.inc"
    return failures == 0 ? 0 : 1;
}
