// Writers for small pictures in the formats we decode ourselves, built byte by
// byte so that tests, end-to-end runs and fuzz seeds share them. Each writer
// writes what it is told, including values a decoder must refuse, so that
// damaged files are made by the same code as good ones.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imageinput/decoders.hpp"

namespace kromadot::fixtures {

using Bytes = std::vector<std::uint8_t>;

// ---- Netpbm -----------------------------------------------------------------

// P1 to P6. `samples` holds one number per sample, rows from the top (for
// bitmaps 1 is black). Plain forms write decimal numbers (bitmaps as single
// digits), raw forms one byte per sample up to maxval 255, two big-endian
// bytes above, bitmaps packed eight pixels a byte. Plain forms end with a
// line feed after the last sample.
Bytes make_pnm(char kind, std::uint32_t width, std::uint32_t height, std::uint32_t maxval,
               const std::vector<std::uint32_t>& samples);
// The same with a comment line after the magic and the numbers on separate
// lines, as some writers do.
Bytes make_pnm_commented(char kind, std::uint32_t width, std::uint32_t height, std::uint32_t maxval,
                         const std::vector<std::uint32_t>& samples);
// P7. An empty tuple type writes no TUPLTYPE line.
Bytes make_pam(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t maxval,
               std::string_view tuple_type, const std::vector<std::uint32_t>& samples);

// ---- Farbfeld ---------------------------------------------------------------

Bytes make_farbfeld(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t>& samples);

// ---- TGA --------------------------------------------------------------------

struct TgaLayout {
    std::uint8_t image_type = 2;  // 1 colour-mapped, 2 true-colour, 3 grey; +8 run-length
    std::uint8_t pixel_depth = 24;
    std::uint8_t descriptor = 0;  // bits 0-3 alpha bits, bit 4 right-to-left, bit 5 top-down
    std::uint16_t width = 1;
    std::uint16_t height = 1;
    Bytes image_id;
    std::uint8_t colormap_type = 0;
    std::uint16_t colormap_first = 0;
    std::uint16_t colormap_length = 0;
    std::uint8_t colormap_entry_size = 0;
    Bytes colormap;  // raw entries
    Bytes pixels;    // written as they are after the colour map
};
Bytes make_tga(const TgaLayout& layout);
// Run-length packets for pixels of `bytes_per_pixel` bytes: runs of equal
// pixels become run packets, the rest raw packets; packets may span rows.
Bytes tga_rle(const Bytes& pixels, std::size_t bytes_per_pixel);

// ---- BMP --------------------------------------------------------------------

struct BmpLayout {
    // 12, 40, 52, 56, 108 or 124; any other from 16 to 64 is an OS/2 2.x
    // header, 64 bytes in full or cut short (taking only the fields that fit).
    std::uint32_t header_size = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;  // negative: rows from the top
    std::uint16_t planes = 1;
    std::uint16_t bpp = 24;
    std::uint32_t compression = 0;
    std::uint32_t colors_used = 0;
    // Red, green, blue and alpha masks: inside the header for 52 bytes and
    // more, after a 40-byte header when compression is 3 (three masks) or 6
    // (four masks).
    std::array<std::uint32_t, 4> masks{};
    Bytes palette;  // entries as stored: 3 bytes each for a 12-byte header, else 4
    Bytes pixels;   // pixel data as stored
    std::optional<std::uint32_t> pixel_offset;  // default: right after the palette
};
// The whole file with its 14-byte file header.
Bytes make_bmp(const BmpLayout& layout);
// The bitmap without the file header, as an icon stores it (the pixels then
// hold the colour pixels and the AND mask, and the height counts both).
Bytes make_dib(const BmpLayout& layout);
// Rows of pixel bytes, each padded with zeros to a multiple of four bytes.
Bytes bmp_rows(const std::vector<Bytes>& rows);

// ---- ICO --------------------------------------------------------------------

struct IcoEntry {
    std::uint8_t width = 0;  // 0 means 256
    std::uint8_t height = 0;
    std::uint16_t bpp = 32;
    Bytes data;
};
Bytes make_ico(const std::vector<IcoEntry>& entries);

// A PNG written with stored (uncompressed) deflate blocks; `pixels` are RGBA 8.
Bytes make_png_rgba(std::uint32_t width, std::uint32_t height, const Bytes& pixels);

// ---- DDS --------------------------------------------------------------------

struct DdsLayout {
    std::uint32_t width = 4;
    std::uint32_t height = 4;
    std::uint32_t pf_flags = 0x4;  // 0x4 FourCC, 0x40 RGB, 0x1 alpha pixels, 0x20000 luminance
    std::string fourcc;             // four characters, for pf_flags 0x4
    std::uint32_t bit_count = 0;
    std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
    std::uint32_t mipmaps = 1;
    std::uint32_t caps2 = 0;
    std::optional<std::uint32_t> dxgi_format;  // writes the extended header ("DX10")
    Bytes data;
};
Bytes make_dds(const DdsLayout& layout);
// One BC1 colour block: two 5-6-5 end points, then sixteen 2-bit indices
// (pixel 0 in the lowest bits).
Bytes bc1_block(std::uint16_t color0, std::uint16_t color1, std::uint32_t indices);
// One BC3 alpha block: two end points, then sixteen 3-bit indices.
Bytes bc3_alpha_block(std::uint8_t alpha0, std::uint8_t alpha1, std::uint64_t indices);

// ---- Radiance HDR -----------------------------------------------------------

using Rgbe = std::array<std::uint8_t, 4>;
// "#?RADIANCE", the given header lines, an empty line, the resolution line
// (e.g. "-Y 2 +X 3") and the data.
Bytes make_hdr(const std::vector<std::string>& header_lines, std::string_view resolution, const Bytes& data);
// Scanlines as plain four-byte pixels.
Bytes hdr_flat(const std::vector<Rgbe>& pixels);
// One scanline in the run-length form with separate channels.
Bytes hdr_rle_scanline(const std::vector<Rgbe>& pixels);

// ---- Decoding from memory ---------------------------------------------------

DecodeResult<DecodedPicture> decode_bytes(DecodeFunction decode, const Bytes& bytes,
                                          const Limits& limits = Limits{});
// Every sample of the picture as a number (8-bit, 16-bit or float).
std::vector<double> sample_values(const DecodedPicture& picture);

}  // namespace kromadot::fixtures
