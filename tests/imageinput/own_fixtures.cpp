/*
 * Builds small image files in memory, field by field, and decodes such bytes back into numbers
 * that tests can compare. The put helpers only append, so the order of the calls is the layout of
 * the file. Each writer puts out a header and then pixel data, which may have been packed
 * beforehand by helpers such as tga_rle, bmp_rows or bc1_block. Dimensions are not checked against
 * the amount of pixel data, so a caller can make the two disagree. No state is kept between calls.
 */
#include "imageinput/own_fixtures.hpp"

#include <algorithm>
#include <cstring>

namespace kromadot::fixtures {

namespace {

void put(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void put(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
// Keeps the low eight bits only, so 300 is written as 44. The wider writers are built on this and
// drop higher bits in the same way.
void put8(Bytes& out, std::uint32_t v) { out.push_back(static_cast<std::uint8_t>(v)); }
void put16le(Bytes& out, std::uint32_t v) {
    put8(out, v & 0xFF);
    put8(out, (v >> 8) & 0xFF);
}
// Low half first: 0x11223344 becomes 44 33 22 11.
void put32le(Bytes& out, std::uint32_t v) {
    put16le(out, v & 0xFFFF);
    put16le(out, v >> 16);
}
void put16be(Bytes& out, std::uint32_t v) {
    put8(out, (v >> 8) & 0xFF);
    put8(out, v & 0xFF);
}
void put32be(Bytes& out, std::uint32_t v) {
    put16be(out, v >> 16);
    put16be(out, v & 0xFFFF);
}

std::string number(std::uint32_t v) { return std::to_string(v); }

// The raster of a P1-P6 file.
void put_pnm_raster(Bytes& out, char kind, std::uint32_t width, std::uint32_t height, std::uint32_t maxval,
                    const std::vector<std::uint32_t>& samples) {
    // Taken from the sample count, not the width, because a P3 row holds three samples per pixel:
    // 6 samples in 1 row give 6 per line. Height 0 counts as one row to avoid dividing by zero.
    const std::size_t per_row = samples.size() / (height == 0 ? 1 : height);
    switch (kind) {
        case '1':
        case '2':
        case '3':
            for (std::size_t i = 0; i < samples.size(); i++) {
                put(out, number(samples[i]));
                // With fewer samples than rows per_row is 0, and the modulo then uses 1, which
                // puts each sample on its own line.
                put(out, (i + 1) % (per_row == 0 ? 1 : per_row) == 0 ? "\n" : " ");
            }
            break;
        case '4':
            for (std::uint32_t y = 0; y < height; y++) {
                // Every row starts on a new byte: width 10 takes two bytes, with the last six bits
                // left zero.
                Bytes row((width + 7) / 8, 0);
                for (std::uint32_t x = 0; x < width; x++) {
                    // The leftmost pixel is the highest bit, so x = 9 sets 0x40 in the second
                    // byte. Here at() throws if there are fewer than width * height samples,
                    // whereas the other kinds write whatever they are given.
                    if (samples.at(y * width + x) != 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
                put(out, row);
            }
            break;
        default:
            for (const auto s : samples) {
                // The maxval alone sets the sample size, as a reader has nothing else to go by:
                // with maxval 1000 even the sample 1 takes two bytes, 00 01.
                if (maxval <= 255) {
                    put8(out, s);
                } else {
                    put16be(out, s);
                }
            }
            break;
    }
}

// Bitwise CRC-32 as PNG uses it. Starting at `from` lets the caller leave out bytes already in the
// buffer.
std::uint32_t crc32(const Bytes& bytes, std::size_t from) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < bytes.size(); i++) {
        crc ^= bytes[i];
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied only for a set bit.
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_png_chunk(Bytes& out, std::string_view type, const Bytes& data) {
    put32be(out, static_cast<std::uint32_t>(data.size()));
    // Marks the spot after the length field, since a PNG chunk's CRC covers the type and data but
    // not the length.
    const std::size_t start = out.size();
    put(out, type);
    put(out, data);
    put32be(out, crc32(out, start));
}

}  // namespace

Bytes make_pnm(char kind, std::uint32_t width, std::uint32_t height, std::uint32_t maxval,
               const std::vector<std::uint32_t>& samples) {
    Bytes out;
    put(out, std::string("P") + kind + "\n" + number(width) + " " + number(height) + "\n");
    // Bitmaps have no maxval line, and for them the argument is ignored altogether.
    if (kind != '1' && kind != '4') put(out, number(maxval) + "\n");
    put_pnm_raster(out, kind, width, height, maxval, samples);
    return out;
}

Bytes make_pnm_commented(char kind, std::uint32_t width, std::uint32_t height, std::uint32_t maxval,
                         const std::vector<std::uint32_t>& samples) {
    Bytes out;
    // The comment touches the last digit of the height, as in 1#size, so a reader must end the
    // number at the # and not only at white space.
    put(out, std::string("P") + kind + "\n# made by hand\n" + number(width) + "\n" + number(height) + "#size\n");
    if (kind != '1' && kind != '4') put(out, "\t" + number(maxval) + "#max\n");
    put_pnm_raster(out, kind, width, height, maxval, samples);
    return out;
}

Bytes make_pam(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t maxval,
               std::string_view tuple_type, const std::vector<std::uint32_t>& samples) {
    Bytes out;
    put(out, "P7\nWIDTH " + number(width) + "\nHEIGHT " + number(height) + "\n# a comment\nDEPTH " + number(depth) +
                 "\nMAXVAL " + number(maxval) + "\n");
    if (!tuple_type.empty()) put(out, "TUPLTYPE " + std::string(tuple_type) + "\n");
    put(out, "ENDHDR\n");
    // Kind '7' takes the raw branch, so samples are one or two bytes by maxval. The depth is only
    // written in the header and doesn't affect the raster.
    put_pnm_raster(out, '7', width, height, maxval, samples);
    return out;
}

Bytes make_farbfeld(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t>& samples) {
    Bytes out;
    put(out, "farbfeld");
    put32be(out, width);
    put32be(out, height);
    for (const auto s : samples) put16be(out, s);
    return out;
}

Bytes make_tga(const TgaLayout& layout) {
    Bytes out;
    // An identifier above 255 bytes would wrap this length while still being written in full.
    put8(out, static_cast<std::uint32_t>(layout.image_id.size()));
    put8(out, layout.colormap_type);
    put8(out, layout.image_type);
    // The colour map fields are written as given and not derived from the colormap bytes, so a
    // test can announce more entries than it supplies.
    put16le(out, layout.colormap_first);
    put16le(out, layout.colormap_length);
    put8(out, layout.colormap_entry_size);
    put16le(out, 0);  // x origin
    put16le(out, 0);  // y origin
    put16le(out, layout.width);
    put16le(out, layout.height);
    put8(out, layout.pixel_depth);
    put8(out, layout.descriptor);
    put(out, layout.image_id);
    put(out, layout.colormap);
    put(out, layout.pixels);
    return out;
}

Bytes tga_rle(const Bytes& pixels, std::size_t bytes_per_pixel) {
    Bytes out;
    // Bytes left over after the last whole pixel are dropped; bytes_per_pixel must not be 0.
    const std::size_t count = pixels.size() / bytes_per_pixel;
    auto same = [&](std::size_t a, std::size_t b) {
        return std::equal(pixels.begin() + static_cast<std::ptrdiff_t>(a * bytes_per_pixel),
                          pixels.begin() + static_cast<std::ptrdiff_t>((a + 1) * bytes_per_pixel),
                          pixels.begin() + static_cast<std::ptrdiff_t>(b * bytes_per_pixel));
    };
    auto put_pixels = [&](std::size_t first, std::size_t n) {
        out.insert(out.end(), pixels.begin() + static_cast<std::ptrdiff_t>(first * bytes_per_pixel),
                   pixels.begin() + static_cast<std::ptrdiff_t>((first + n) * bytes_per_pixel));
    };
    std::size_t i = 0;
    while (i < count) {
        std::size_t run = 1;
        while (i + run < count && run < 128 && same(i, i + run)) run++;
        if (run >= 2) {
            // The low seven bits hold the count minus one, hence the limit of 128. Three equal
            // pixels give 0x82 and the pixel once.
            put8(out, static_cast<std::uint32_t>(0x80 | (run - 1)));
            put_pixels(i, 1);
            i += run;
            continue;
        }
        // The pixel at i is known to differ from the next one or to be the last, so it can be
        // taken unchecked. The packet ends before the next equal pair: A B C C C becomes 01 A B,
        // then 82 C.
        std::size_t raw = 1;
        while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1))) raw++;
        put8(out, static_cast<std::uint32_t>(raw - 1));
        put_pixels(i, raw);
        i += raw;
    }
    return out;
}

namespace {

// The header, the masks after it and the palette.
bool is_os2_header(std::uint32_t size) { return size >= 16 && size <= 64 && size != 40 && size != 52 && size != 56; }

// Shared by make_dib and make_bmp; the length of the result is where the pixels start by default.
Bytes dib_head(const BmpLayout& layout) {
    Bytes out;
    put32le(out, layout.header_size);
    // The 12-byte header has 16-bit dimensions and no compression or colour count, so those layout
    // fields have no effect here.
    if (layout.header_size == 12) {
        put16le(out, static_cast<std::uint32_t>(layout.width));
        put16le(out, static_cast<std::uint32_t>(layout.height));
        put16le(out, layout.planes);
        put16le(out, layout.bpp);
    } else {
        put32le(out, static_cast<std::uint32_t>(layout.width));
        // A negative height goes out in two's complement: -2 is stored as 0xFFFFFFFE.
        put32le(out, static_cast<std::uint32_t>(layout.height));
        put16le(out, layout.planes);
        put16le(out, layout.bpp);
        put32le(out, layout.compression);
        put32le(out, static_cast<std::uint32_t>(layout.pixels.size()));
        put32le(out, 2835);  // 72 dots per inch
        put32le(out, 2835);
        put32le(out, layout.colors_used);
        put32le(out, 0);
        if (is_os2_header(layout.header_size)) {
            // Units, reserved, recording (bottom-up), halftoning and its two
            // parameters, colour encoding (RGB), identifier; cut short to
            // the header's size.
            put16le(out, 0);
            put16le(out, 0);
            put16le(out, 0);
            put16le(out, 0);
            put32le(out, 0);
            put32le(out, 0);
            put32le(out, 0);
            put32le(out, 0);
            // The fields above come to 64 bytes, the largest size accepted here, so this only ever
            // shortens. Size 16 keeps everything up to the bit depth.
            out.resize(layout.header_size);
        }
        if (layout.header_size >= 52 && !is_os2_header(layout.header_size)) {
            for (int i = 0; i < 3; i++) put32le(out, layout.masks[static_cast<std::size_t>(i)]);
        }
        if (layout.header_size >= 56 && !is_os2_header(layout.header_size)) put32le(out, layout.masks[3]);
        if (layout.header_size >= 108) put32le(out, 0x73524742);  // 'sRGB'
        while (out.size() < layout.header_size) put8(out, 0);
        // These masks come after the 40 bytes the header declares, and before the palette. They
        // make the head 52 bytes long, which moves the default pixel offset in make_bmp to 66.
        if (layout.header_size == 40 && layout.compression == 3) {
            for (int i = 0; i < 3; i++) put32le(out, layout.masks[static_cast<std::size_t>(i)]);
        }
        if (layout.header_size == 40 && layout.compression == 6) {
            for (int i = 0; i < 4; i++) put32le(out, layout.masks[static_cast<std::size_t>(i)]);
        }
    }
    put(out, layout.palette);
    return out;
}

}  // namespace

Bytes make_dib(const BmpLayout& layout) {
    Bytes out = dib_head(layout);
    put(out, layout.pixels);
    return out;
}

Bytes make_bmp(const BmpLayout& layout) {
    Bytes dib = dib_head(layout);
    const std::uint32_t natural = static_cast<std::uint32_t>(14 + dib.size());
    // An offset beyond the natural one is reached by zero padding below. A smaller one changes
    // only this field: the pixels still follow the palette.
    const std::uint32_t offset = layout.pixel_offset.value_or(natural);
    Bytes out;
    put(out, "BM");
    put32le(out, static_cast<std::uint32_t>(natural + layout.pixels.size()));
    put32le(out, 0);
    put32le(out, offset);
    put(out, dib);
    while (out.size() < offset) put8(out, 0);
    put(out, layout.pixels);
    return out;
}

Bytes bmp_rows(const std::vector<Bytes>& rows) {
    Bytes out;
    for (const auto& row : rows) {
        put(out, row);
        // A row of three bytes gets one zero; a row of four, or an empty one, gets none.
        for (std::size_t i = row.size(); i % 4 != 0; i++) put8(out, 0);
    }
    return out;
}

Bytes make_ico(const std::vector<IcoEntry>& entries) {
    Bytes out;
    put16le(out, 0);
    put16le(out, 1);
    put16le(out, static_cast<std::uint32_t>(entries.size()));
    // The first image follows the 6-byte header and all 16-byte entries, so with two entries it
    // starts at 38.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const auto& e : entries) {
        put8(out, e.width);
        put8(out, e.height);
        put8(out, 0);  // colour count
        put8(out, 0);
        put16le(out, 1);  // planes
        put16le(out, e.bpp);
        put32le(out, static_cast<std::uint32_t>(e.data.size()));
        put32le(out, offset);
        // Each offset is the sum of the sizes before it, so the data must be written in the same
        // order as the entries.
        offset += static_cast<std::uint32_t>(e.data.size());
    }
    for (const auto& e : entries) put(out, e.data);
    return out;
}

Bytes make_png_rgba(std::uint32_t width, std::uint32_t height, const Bytes& pixels) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32be(ihdr, width);
    put32be(ihdr, height);
    put8(ihdr, 8);  // bit depth
    put8(ihdr, 6);  // RGBA
    put8(ihdr, 0);
    put8(ihdr, 0);
    put8(ihdr, 0);
    put_png_chunk(out, "IHDR", ihdr);

    Bytes raw;
    const std::size_t row = std::size_t{width} * 4;
    // Each row is a filter byte and width * 4 pixel bytes, so a 2 by 1 picture gives 9 bytes.
    // `pixels` must hold all width * height * 4 bytes, because the copy doesn't check.
    for (std::uint32_t y = 0; y < height; y++) {
        put8(raw, 0);  // no filter
        raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y * row),
                   pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
    }
    Bytes zlib = {0x78, 0x01};
    std::size_t at = 0;
    // A stored block has a 16-bit length, so 70000 bytes become blocks of 65535 and 4465. The body
    // runs at least once, which gives an empty picture the final block the stream needs.
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        put8(zlib, at + n == raw.size() ? 1 : 0);
        put16le(zlib, static_cast<std::uint32_t>(n));
        // Deflate wants the length repeated with its bits inverted: 9 is written as 09 00 F6 FF.
        put16le(zlib, static_cast<std::uint32_t>(~n & 0xFFFF));
        zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                    raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    // Adler-32 over the uncompressed rows, filter bytes included. It is stored big-endian, unlike
    // the block lengths.
    std::uint32_t a = 1, b = 0;
    for (const auto byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put32be(zlib, (b << 16) | a);
    put_png_chunk(out, "IDAT", zlib);
    put_png_chunk(out, "IEND", {});
    return out;
}

Bytes make_dds(const DdsLayout& layout) {
    Bytes out;
    put(out, "DDS ");
    // Follows pf_flags even when dxgi_format is set, so an uncompressed DXGI picture needs
    // pf_flags without 0x4 to get a row size below.
    const bool blocks = (layout.pf_flags & 0x4) != 0;
    put32le(out, 124);
    put32le(out, 0x1 | 0x2 | 0x4 | 0x1000 | (blocks ? 0x80000 : 0x8) | (layout.mipmaps > 1 ? 0x20000 : 0));
    put32le(out, layout.height);
    put32le(out, layout.width);
    // Blocks record the size of all the data, other pixels the bytes in one row, rounded up: 3
    // pixels of 4 bits take 2. The flag chosen above has to match.
    put32le(out, blocks ? static_cast<std::uint32_t>(layout.data.size()) : (layout.width * layout.bit_count + 7) / 8);
    put32le(out, 0);  // depth
    put32le(out, layout.mipmaps);
    for (int i = 0; i < 11; i++) put32le(out, 0);
    put32le(out, 32);
    // A dxgi_format overrides both the flags and the FourCC of the layout, since a reader finds
    // the extended header through "DX10".
    put32le(out, layout.dxgi_format ? 0x4 : layout.pf_flags);
    const std::string fourcc = layout.dxgi_format ? std::string("DX10") : layout.fourcc;
    // A shorter code is filled up with zeros and a longer one cut, which keeps the fields after it
    // in place.
    for (std::size_t i = 0; i < 4; i++) put8(out, i < fourcc.size() ? static_cast<std::uint8_t>(fourcc[i]) : 0);
    put32le(out, layout.bit_count);
    for (const auto m : layout.masks) put32le(out, m);
    put32le(out, 0x1000 | (layout.mipmaps > 1 ? 0x400008 : 0));  // caps
    put32le(out, layout.caps2);
    put32le(out, 0);
    put32le(out, 0);
    put32le(out, 0);
    if (layout.dxgi_format) {
        // These 20 bytes move the data from offset 128 to 148.
        put32le(out, *layout.dxgi_format);
        put32le(out, 3);  // two-dimensional texture
        put32le(out, 0);
        put32le(out, 1);  // array size
        put32le(out, 0);
    }
    put(out, layout.data);
    return out;
}

// The end points are not sorted, because their order selects the mode: color0 > color1 gives four
// colours, otherwise three and a transparent or black one.
Bytes bc1_block(std::uint16_t color0, std::uint16_t color1, std::uint32_t indices) {
    Bytes out;
    put16le(out, color0);
    put16le(out, color1);
    put32le(out, indices);
    return out;
}

Bytes bc3_alpha_block(std::uint8_t alpha0, std::uint8_t alpha1, std::uint64_t indices) {
    Bytes out = {alpha0, alpha1};
    // Sixteen indices of three bits fill 48 bits, so the top 16 bits of `indices` are ignored.
    for (int i = 0; i < 6; i++) put8(out, static_cast<std::uint32_t>((indices >> (8 * i)) & 0xFF));
    return out;
}

Bytes make_hdr(const std::vector<std::string>& header_lines, std::string_view resolution, const Bytes& data) {
    Bytes out;
    put(out, "#?RADIANCE\n");
    // An empty string among these lines would end the header early, as the reader stops at the
    // first empty line.
    for (const auto& line : header_lines) put(out, line + "\n");
    put(out, "\n");
    put(out, resolution);
    put(out, "\n");
    put(out, data);
    return out;
}

Bytes hdr_flat(const std::vector<Rgbe>& pixels) {
    Bytes out;
    for (const auto& p : pixels) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes hdr_rle_scanline(const std::vector<Rgbe>& pixels) {
    Bytes out = {2, 2};
    // The pixel count is the one field stored big-endian here; 100 pixels start the line with 02
    // 02 00 64.
    put16be(out, static_cast<std::uint32_t>(pixels.size()));
    for (std::size_t c = 0; c < 4; c++) {
        std::size_t i = 0;
        while (i < pixels.size()) {
            std::size_t run = 1;
            while (i + run < pixels.size() && run < 127 && pixels[i + run][c] == pixels[i][c]) run++;
            // Runs of two save nothing and are left to the literals. The limit of 127 keeps 128 +
            // run within a byte; 100 equal values give 228 and the value.
            if (run >= 3) {
                put8(out, static_cast<std::uint32_t>(128 + run));
                put8(out, pixels[i][c]);
                i += run;
                continue;
            }
            std::size_t literal = 1;
            // Stops where three equal values begin, so that the next round can make them a run: 5
            // 6 7 7 7 becomes 02 05 06, then 83 07. A count of at most 128 can't be taken for a
            // run.
            while (i + literal < pixels.size() && literal < 128 &&
                   !(i + literal + 2 < pixels.size() && pixels[i + literal][c] == pixels[i + literal + 1][c] &&
                     pixels[i + literal][c] == pixels[i + literal + 2][c])) {
                literal++;
            }
            put8(out, static_cast<std::uint32_t>(literal));
            for (std::size_t k = 0; k < literal; k++) put8(out, pixels[i + k][c]);
            i += literal;
        }
    }
    return out;
}

DecodeResult<DecodedPicture> decode_bytes(DecodeFunction decode, const Bytes& bytes, const Limits& limits) {
    ByteSource source = memory_source(bytes);
    return decode(source, limits);
}

std::vector<double> sample_values(const DecodedPicture& picture) {
    std::vector<double> values;
    const auto& s = picture.samples;
    switch (picture.sample_format) {
        case SampleFormat::gray8:
        case SampleFormat::gray_alpha8:
        case SampleFormat::rgb8:
        case SampleFormat::rgba8:
            // A double holds every 8-bit, 16-bit and float value exactly, so tests can compare for
            // equality.
            for (const auto v : s) values.push_back(v);
            break;
        case SampleFormat::gray16:
        case SampleFormat::gray_alpha16:
        case SampleFormat::rgb16:
        case SampleFormat::rgba16:
            // Adding to i, not subtracting from size(), keeps the test right for an empty picture,
            // where size() - 1 would wrap.
            for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
                std::uint16_t v = 0;
                // Samples wider than a byte are read in the machine's own byte order; memcpy
                // avoids any need for alignment.
                std::memcpy(&v, s.data() + i, 2);
                values.push_back(v);
            }
            break;
        case SampleFormat::rgb_float:
        case SampleFormat::rgba_float:
            for (std::size_t i = 0; i + 3 < s.size(); i += 4) {
                float v = 0;
                std::memcpy(&v, s.data() + i, 4);
                values.push_back(v);
            }
            break;
    }
    return values;
}

}  // namespace kromadot::fixtures
