// BMP: the 12-byte core header, the 40-, 52-, 56-, 108- and 124-byte
// info headers and OS/2 2.x headers (16 to 64 bytes, see below); palettes
// of 1, 2, 4 and 8 bits; 16 bits (5-5-5 unless bit masks say otherwise), 24
// bits, 32 bits (blue, green, red and an unused byte
// unless bit masks say otherwise); 8- and 4-bit run-length coding with its
// end-of-line, end-of-bitmap and delta escapes; rows bottom-up, or top-down
// for a negative height. Pictures decode to RGB 8, or RGBA 8 when a non-zero
// alpha mask is given (a picture whose alpha samples are all zero is taken
// as opaque, as writers that fill no alpha leave them). Run-length pictures
// decode to RGBA 8: pixels the data skips with a delta or an early end of
// line or bitmap keep palette entry 0 as colour and are fully transparent.
// Icons store the same bitmap without the file header and with an AND mask;
// decode_icon_bitmap reads those.
// An OS/2 2.x header is 64 bytes long in full, or cut short anywhere from
// 16 bytes on, the missing fields being zero. Its first 40 bytes are laid
// out as the 40-byte info header; what follows (units, reserved, recording
// order, halftoning and its two parameters, colour encoding, identifier)
// does not change the pixels and is skipped. Its palette entries take 4
// bytes, and compression values 3 and 4 mean Huffman 1D and RLE24 there, not
// bit fields and JPEG. Every header size from 16 to 64 bytes other than 40,
// 52 and 56 is taken as OS/2.
// Refused: JPEG, PNG and CMYK compression, and OS/2's Huffman 1D and RLE24
// (unsupported); unknown header sizes and compressions, bit depths that do not fit the
// compression, masks with gaps, run-length pictures stored top-down, palette
// indices past the palette, run-length packets past the end of a row or
// deltas that leave the picture, zero or negative width, zero height (format
// errors). The end of the file before the last pixel is the truncated error.
// The pixels are read through the buffered reader straight into the picture,
// so the only working memory is the palette; the allowance is the limit.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "imageinput/bmp_dib.hpp"
#include "imageinput/buffered_reader.hpp"
#include "imageinput/decoders.hpp"

namespace kromadot {

namespace {

enum : std::uint32_t {
    bi_rgb = 0,
    bi_rle8 = 1,
    bi_rle4 = 2,
    bi_bitfields = 3,
    bi_jpeg = 4,
    bi_png = 5,
    bi_alphabitfields = 6,
    bi_cmyk = 11,
    bi_cmykrle8 = 12,
    bi_cmykrle4 = 13,
};

using Rgb = std::array<std::uint8_t, 3>;

struct Dib {
    std::uint32_t header_size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // of the colour pixels (icons: half the stored height)
    bool top_down = false;
    std::uint16_t bpp = 0;
    std::uint32_t compression = bi_rgb;
    std::uint32_t colors_used = 0;
    std::array<MaskField, 4> masks{};  // red, green, blue, alpha
    std::vector<Rgb> palette;
    SampleFormat sample_format = SampleFormat::rgb8;
};

bool has_palette(const Dib& dib) { return dib.bpp <= 8; }

// The bytes taken by the header and the masks that may follow it.
std::uint64_t masks_after_header(const Dib& dib) {
    if (dib.header_size != 40) return 0;
    if (dib.compression == bi_bitfields) return 12;
    if (dib.compression == bi_alphabitfields) return 16;
    return 0;
}

DecodeResult<void> set_masks(Dib& dib, const std::array<std::uint32_t, 4>& masks) {
    for (std::size_t i = 0; i < 4; i++) {
        if (!mask_field(masks[i], dib.masks[i])) return unexpected(format_error("bit masks with gaps"));
    }
    return {};
}

// Reads the header (and masks after it) and checks it. `icon` halves the
// height, which counts the AND mask too.
DecodeResult<Dib> read_dib_header(BufferedReader& in, bool icon) {
    Dib dib;
    if (!in.u32le(dib.header_size)) return in.failure();
    const std::uint32_t size = dib.header_size;
    const bool os2 = size >= 16 && size <= 64 && size != 40 && size != 52 && size != 56;
    if (!os2 && size != 12 && size != 40 && size != 52 && size != 56 && size != 108 && size != 124) {
        return unexpected(format_error("unknown header size " + std::to_string(size)));
    }
    std::uint8_t h[124] = {};  // fields a short OS/2 header leaves out are zero
    if (!in.bytes(h, size - 4)) return in.failure();

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::array<std::uint32_t, 4> masks{};
    if (size == 12) {
        width = load_u16le(h);
        height = load_u16le(h + 2);
        dib.bpp = load_u16le(h + 6);
        if (dib.bpp != 1 && dib.bpp != 4 && dib.bpp != 8 && dib.bpp != 24) {
            return unexpected(format_error("bit depth " + std::to_string(dib.bpp)));
        }
    } else {
        width = static_cast<std::int32_t>(load_u32le(h));
        height = static_cast<std::int32_t>(load_u32le(h + 4));
        dib.bpp = load_u16le(h + 10);
        dib.compression = load_u32le(h + 12);
        dib.colors_used = load_u32le(h + 28);
        if (!os2 && size >= 52) {
            masks[0] = load_u32le(h + 36);
            masks[1] = load_u32le(h + 40);
            masks[2] = load_u32le(h + 44);
        }
        if (!os2 && size >= 56) masks[3] = load_u32le(h + 48);
    }
    if (os2) {
        if (dib.compression == 3) return unexpected(unsupported_feature("Huffman 1D compression"));
        if (dib.compression == 4) return unexpected(unsupported_feature("RLE24 compression"));
        if (dib.compression > 4) {
            return unexpected(format_error("unknown compression " + std::to_string(dib.compression)));
        }
    }

    switch (dib.compression) {
        case bi_rgb:
            if (dib.bpp != 1 && dib.bpp != 2 && dib.bpp != 4 && dib.bpp != 8 && dib.bpp != 16 && dib.bpp != 24 &&
                dib.bpp != 32) {
                return unexpected(format_error("bit depth " + std::to_string(dib.bpp)));
            }
            // Without bit fields the masks in the header do not apply.
            if (dib.bpp == 16) masks = {0x7C00, 0x03E0, 0x001F, 0};
            if (dib.bpp == 32) masks = {0xFF0000, 0xFF00, 0xFF, 0};
            break;
        case bi_rle8:
        case bi_rle4:
            if (dib.bpp != (dib.compression == bi_rle8 ? 8 : 4)) {
                return unexpected(format_error("bit depth " + std::to_string(dib.bpp) + " with run-length coding"));
            }
            if (icon) return unexpected(unsupported_feature("run-length coded icons"));
            break;
        case bi_bitfields:
        case bi_alphabitfields:
            if (dib.bpp != 16 && dib.bpp != 32) {
                return unexpected(format_error("bit depth " + std::to_string(dib.bpp) + " with bit fields"));
            }
            if (size == 40) {
                const int count = dib.compression == bi_bitfields ? 3 : 4;
                for (int i = 0; i < count; i++) {
                    if (!in.u32le(masks[static_cast<std::size_t>(i)])) return in.failure();
                }
            }
            break;
        case bi_jpeg: return unexpected(unsupported_feature("JPEG compression"));
        case bi_png: return unexpected(unsupported_feature("PNG compression"));
        case bi_cmyk:
        case bi_cmykrle8:
        case bi_cmykrle4: return unexpected(unsupported_feature("CMYK compression"));
        default: return unexpected(format_error("unknown compression " + std::to_string(dib.compression)));
    }
    if (icon && dib.bpp == 32 && dib.compression == bi_rgb) masks[3] = 0xFF000000;  // icons keep alpha there
    if (auto ok = set_masks(dib, masks); !ok) return pass_on(ok);

    if (width <= 0) return unexpected(format_error("width is not positive"));
    if (height == 0) return unexpected(format_error("zero width or height"));
    dib.top_down = height < 0;
    if (dib.top_down && (dib.compression == bi_rle8 || dib.compression == bi_rle4)) {
        return unexpected(format_error("run-length pictures cannot be stored top-down"));
    }
    if (height < 0) height = -height;  // fits: the header held a 32-bit number
    if (icon) {
        if (dib.top_down || height % 2 != 0) return unexpected(format_error("icon height is not twice the picture's"));
        height /= 2;
    }
    dib.width = static_cast<std::uint32_t>(width);
    dib.height = static_cast<std::uint32_t>(height);

    const bool run_length = dib.compression == bi_rle8 || dib.compression == bi_rle4;
    if (icon || run_length) {
        dib.sample_format = SampleFormat::rgba8;
    } else {
        dib.sample_format = dib.masks[3].width > 0 ? SampleFormat::rgba8 : SampleFormat::rgb8;
    }
    return dib;
}

// Reads the palette. `room` is the space before the pixel data when the file
// says where that is; the palette never reaches into the pixels.
DecodeResult<void> read_palette(BufferedReader& in, Dib& dib, std::optional<std::uint64_t> room) {
    const std::uint64_t entry_size = dib.header_size == 12 ? 3 : 4;
    std::uint64_t count = dib.colors_used;
    if (has_palette(dib)) {
        const std::uint64_t full = std::uint64_t{1} << dib.bpp;
        if (count == 0 || count > full) count = full;
    }
    if (room) count = std::min(count, *room / entry_size);
    if (!has_palette(dib)) {
        // A palette beside true-colour pixels is only a hint for displays.
        if (!in.skip(count * entry_size)) return in.failure();
        return {};
    }
    if (count == 0) return unexpected(format_error("no palette"));
    dib.palette.resize(static_cast<std::size_t>(count));
    std::uint8_t entry[4];
    for (auto& colour : dib.palette) {
        if (!in.bytes(entry, static_cast<std::size_t>(entry_size))) return in.failure();
        colour = {entry[2], entry[1], entry[0]};
    }
    return {};
}

Unexpected<DecodeError> index_error() { return unexpected(format_error("palette index out of range")); }

std::uint64_t stride_of(std::uint32_t width, unsigned bits) { return (std::uint64_t{width} * bits + 31) / 32 * 4; }

std::uint8_t* row_start(DecodedPicture& picture, const Dib& dib, std::uint32_t file_row) {
    const std::uint32_t y = dib.top_down ? file_row : dib.height - 1 - file_row;
    return picture.samples.data() + std::size_t{y} * picture.width * bytes_per_pixel(picture.sample_format);
}

// Uncompressed rows, bottom-up or top-down, each padded to four bytes.
DecodeResult<void> read_rows(BufferedReader& in, const Dib& dib, DecodedPicture& picture) {
    const std::uint64_t stride = stride_of(dib.width, dib.bpp);
    if (auto ok = in.require(saturating_mul(stride, dib.height)); !ok) return ok;
    const std::size_t out_bytes = bytes_per_pixel(picture.sample_format);
    const bool alpha = out_bytes == 4;
    const std::uint64_t used = (std::uint64_t{dib.width} * dib.bpp + 7) / 8;
    const unsigned index_mask = (1u << (dib.bpp < 8 ? dib.bpp : 8)) - 1;
    for (std::uint32_t row = 0; row < dib.height; row++) {
        std::uint8_t* out = row_start(picture, dib, row);
        if (has_palette(dib)) {
            std::uint8_t byte = 0;
            for (std::uint32_t x = 0; x < dib.width; x++) {
                const unsigned bit = x * dib.bpp % 8;
                if (bit == 0 && !in.byte(byte)) return in.failure();
                const unsigned index = (byte >> (8 - dib.bpp - bit)) & index_mask;
                if (index >= dib.palette.size()) return index_error();
                std::memcpy(out, dib.palette[index].data(), 3);
                if (alpha) out[3] = 255;
                out += out_bytes;
            }
        } else if (dib.bpp == 24) {
            std::uint8_t bgr[3];
            for (std::uint32_t x = 0; x < dib.width; x++) {
                if (!in.bytes(bgr, 3)) return in.failure();
                out[0] = bgr[2];
                out[1] = bgr[1];
                out[2] = bgr[0];
                if (alpha) out[3] = 255;
                out += out_bytes;
            }
        } else {
            for (std::uint32_t x = 0; x < dib.width; x++) {
                std::uint32_t value = 0;
                if (dib.bpp == 16) {
                    std::uint16_t v16 = 0;
                    if (!in.u16le(v16)) return in.failure();
                    value = v16;
                } else if (!in.u32le(value)) {
                    return in.failure();
                }
                out[0] = mask_value8(dib.masks[0], value);
                out[1] = mask_value8(dib.masks[1], value);
                out[2] = mask_value8(dib.masks[2], value);
                if (alpha) out[3] = dib.masks[3].width > 0 ? mask_value8(dib.masks[3], value) : 255;
                out += out_bytes;
            }
        }
        if (!in.skip(stride - used)) return in.failure();
    }
    return {};
}

bool all_alpha_zero(const DecodedPicture& picture) {
    for (std::size_t i = 3; i < picture.samples.size(); i += 4) {
        if (picture.samples[i] != 0) return false;
    }
    return true;
}

void make_opaque(DecodedPicture& picture) {
    for (std::size_t i = 3; i < picture.samples.size(); i += 4) picture.samples[i] = 255;
}

// 8- and 4-bit run-length data into an RGBA picture.
DecodeResult<void> read_run_length(BufferedReader& in, const Dib& dib, DecodedPicture& picture) {
    // Pixels the data never reaches keep palette entry 0, fully transparent.
    for (std::size_t i = 0; i < picture.samples.size(); i += 4) {
        std::memcpy(&picture.samples[i], dib.palette[0].data(), 3);
        picture.samples[i + 3] = 0;
    }
    const bool four = dib.compression == bi_rle4;
    std::uint32_t x = 0;
    std::uint32_t y = 0;  // file row, from the bottom
    auto put = [&](unsigned index) -> bool {
        if (index >= dib.palette.size()) return false;
        std::uint8_t* out = row_start(picture, dib, y) + std::size_t{x} * 4;
        std::memcpy(out, dib.palette[index].data(), 3);
        out[3] = 255;
        x++;
        return true;
    };
    auto room_for = [&](unsigned count) -> DecodeResult<void> {
        if (y >= dib.height) return unexpected(format_error("run-length data past the end of the picture"));
        if (count > dib.width - x) return unexpected(format_error("run-length packet crosses the end of the row"));
        return {};
    };
    while (true) {
        std::uint8_t pair[2];
        if (!in.bytes(pair, 2)) return in.failure();
        if (pair[0] > 0) {
            // A run: one index repeated, or for 4 bits two indices alternating.
            if (auto ok = room_for(pair[0]); !ok) return ok;
            for (unsigned i = 0; i < pair[0]; i++) {
                const unsigned index = four ? (i % 2 == 0 ? pair[1] >> 4 : pair[1] & 15) : pair[1];
                if (!put(index)) return index_error();
            }
            continue;
        }
        switch (pair[1]) {
            case 0:  // end of line
                x = 0;
                y = std::min(y + 1, dib.height);
                break;
            case 1:  // end of bitmap
                return {};
            case 2: {  // delta: move right and up
                std::uint8_t delta[2];
                if (!in.bytes(delta, 2)) return in.failure();
                if (delta[0] > dib.width - x || delta[1] > dib.height - std::min(y, dib.height)) {
                    return unexpected(format_error("delta moves outside the picture"));
                }
                x += delta[0];
                y += delta[1];
                break;
            }
            default: {  // absolute: that many indices, padded to two bytes
                const unsigned count = pair[1];
                if (auto ok = room_for(count); !ok) return ok;
                const unsigned bytes = four ? (count + 1) / 2 : count;
                std::uint8_t data[256];
                if (!in.bytes(data, bytes + bytes % 2)) return in.failure();
                for (unsigned i = 0; i < count; i++) {
                    const unsigned index = four ? (i % 2 == 0 ? data[i / 2] >> 4 : data[i / 2] & 15) : data[i];
                    if (!put(index)) return index_error();
                }
                break;
            }
        }
    }
}

// The icon's AND mask: one bit per pixel, rows bottom-up, set bits transparent.
DecodeResult<void> read_and_mask(BufferedReader& in, const Dib& dib, DecodedPicture& picture) {
    const std::uint64_t stride = stride_of(dib.width, 1);
    if (auto ok = in.require(saturating_mul(stride, dib.height)); !ok) return ok;
    for (std::uint32_t row = 0; row < dib.height; row++) {
        std::uint8_t* out = row_start(picture, dib, row);
        std::uint8_t bits = 0;
        for (std::uint32_t x = 0; x < dib.width; x++) {
            if (x % 8 == 0 && !in.byte(bits)) return in.failure();
            out[4 * std::size_t{x} + 3] = (bits & (0x80 >> (x % 8))) != 0 ? 0 : 255;
        }
        if (!in.skip(stride - (dib.width + 7) / 8)) return in.failure();
    }
    return {};
}

}  // namespace

DecodeResult<DecodedPicture> decode_bmp(ByteSource& source, const Limits& limits) {
    BufferedReader in(source);
    const std::uint64_t start = in.offset();
    std::uint8_t file_header[14];
    if (!in.bytes(file_header, sizeof file_header)) return in.failure();
    if (file_header[0] != 'B' || file_header[1] != 'M') return unexpected(format_error("no BM signature"));
    const std::uint32_t pixel_offset = load_u32le(file_header + 10);

    auto dib = read_dib_header(in, false);
    if (!dib) return pass_on(dib);
    if (auto room = reserve_decoded(dib->width, dib->height, dib->sample_format, limits); !room) return pass_on(room);
    const std::uint64_t palette_start = 14 + std::uint64_t{dib->header_size} + masks_after_header(*dib);
    if (pixel_offset < palette_start) return unexpected(format_error("pixel data offset inside the header"));
    if (auto ok = read_palette(in, *dib, pixel_offset - palette_start); !ok) return pass_on(ok);
    if (!in.seek(start + pixel_offset)) return in.failure();

    DecodedPicture picture = make_picture(dib->width, dib->height, dib->sample_format);
    const bool run_length = dib->compression == bi_rle8 || dib->compression == bi_rle4;
    auto done = run_length ? read_run_length(in, *dib, picture) : read_rows(in, *dib, picture);
    if (!done) return pass_on(done);
    if (!run_length && dib->masks[3].width > 0 && all_alpha_zero(picture)) make_opaque(picture);
    return picture;
}

DecodeResult<DecodedPicture> decode_icon_bitmap(ByteSource& source, const Limits& limits) {
    BufferedReader in(source);
    auto dib = read_dib_header(in, true);
    if (!dib) return pass_on(dib);
    if (auto room = reserve_decoded(dib->width, dib->height, dib->sample_format, limits); !room) return pass_on(room);
    if (auto ok = read_palette(in, *dib, std::nullopt); !ok) return pass_on(ok);

    DecodedPicture picture = make_picture(dib->width, dib->height, dib->sample_format);
    if (auto ok = read_rows(in, *dib, picture); !ok) return pass_on(ok);
    // 32-bit icons carry their own alpha; older ones leave it zero and rely
    // on the mask like every other depth.
    if (dib->masks[3].width == 0 || all_alpha_zero(picture)) {
        if (auto ok = read_and_mask(in, *dib, picture); !ok) return pass_on(ok);
    }
    return picture;
}

}  // namespace kromadot
