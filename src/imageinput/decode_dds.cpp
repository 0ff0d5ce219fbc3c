// DDS: the top mip level of the first surface of textures stored as
// uncompressed RGB, RGBA, luminance or luminance-alpha pixels of 8, 16, 24 or
// 32 bits described by bit masks, or as BC1, BC2 or BC3 blocks (FourCC DXT1,
// DXT3, DXT5). Behind the extended "DX10" header it reads the BC1-BC3 formats
// and the 8-bit RGBA, BGRA, BGRX, 5-6-5, 5-5-5-1, 4-4-4-4 and 10-10-10-2
// formats. Cube maps, volumes and texture arrays give their first face,
// slice or element, which comes first in the file. Colour decodes to RGB 8 or
// RGBA 8 (blocks always RGBA 8), luminance to grey 8 or grey-alpha 8;
// channels wider than eight bits keep their top eight bits.
// Refused as unsupported, with the FourCC or format number in the detail:
// the premultiplied DXT2 and DXT4, BC4-BC7, float and other FourCC formats,
// other DXGI formats, YUV and alpha-only pixels. A header of the wrong size,
// masks with gaps, an unknown bit count, zero width or height are format
// errors. The row pitch is computed from the width, as writers disagree on
// the header's. The pixel data is checked against the file's length once,
// then read block row by block row; the working memory is one block.
#include <array>
#include <cstring>
#include <string>

#include "imageinput/buffered_reader.hpp"
#include "imageinput/decoders.hpp"

namespace kromadot {

namespace {

enum : std::uint32_t {
    pf_alpha_pixels = 0x1,
    pf_alpha = 0x2,
    pf_fourcc = 0x4,
    pf_rgb = 0x40,
    pf_yuv = 0x200,
    pf_luminance = 0x20000,
};

enum class Encoding { masks, bc1, bc2, bc3 };

struct DdsFormat {
    Encoding encoding = Encoding::masks;
    std::uint32_t bit_count = 0;
    std::array<std::uint32_t, 4> masks{};  // red (or luminance), green, blue, alpha
    bool luminance = false;
    bool alpha = false;
};

constexpr std::uint32_t fourcc(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3])) << 24);
}

std::string fourcc_text(std::uint32_t code) {
    std::string text;
    for (int i = 0; i < 4; i++) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        if (c < 0x20 || c > 0x7E) return std::to_string(code);  // a numeric format code
        text.push_back(c);
    }
    return text;
}

DdsFormat masked(std::uint32_t bits, std::array<std::uint32_t, 4> masks) {
    DdsFormat format;
    format.bit_count = bits;
    format.masks = masks;
    format.alpha = masks[3] != 0;
    return format;
}

DecodeResult<DdsFormat> dxgi_format(std::uint32_t code) {
    DdsFormat format;
    switch (code) {
        case 71:  // BC1_UNORM
        case 72: format.encoding = Encoding::bc1; return format;
        case 74:  // BC2_UNORM
        case 75: format.encoding = Encoding::bc2; return format;
        case 77:  // BC3_UNORM
        case 78: format.encoding = Encoding::bc3; return format;
        case 28:  // R8G8B8A8_UNORM
        case 29: return masked(32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000});
        case 87:  // B8G8R8A8_UNORM
        case 91: return masked(32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000});
        case 88:  // B8G8R8X8_UNORM
        case 93: return masked(32, {0xFF0000, 0xFF00, 0xFF, 0});
        case 24: return masked(32, {0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000});  // R10G10B10A2_UNORM
        case 85: return masked(16, {0xF800, 0x07E0, 0x001F, 0});             // B5G6R5_UNORM
        case 86: return masked(16, {0x7C00, 0x03E0, 0x001F, 0x8000});        // B5G5R5A1_UNORM
        case 115: return masked(16, {0x0F00, 0x00F0, 0x000F, 0xF000});       // B4G4R4A4_UNORM
        default: return unexpected(unsupported_feature("DXGI format " + std::to_string(code)));
    }
}

// The pixel format block of the header, and the extended header after it.
DecodeResult<DdsFormat> read_format(BufferedReader& in, const std::uint8_t* pf) {
    if (load_u32le(pf) != 32) return unexpected(format_error("pixel format size " + std::to_string(load_u32le(pf))));
    const std::uint32_t flags = load_u32le(pf + 4);
    const std::uint32_t code = load_u32le(pf + 8);
    if ((flags & pf_fourcc) != 0) {
        DdsFormat format;
        if (code == fourcc("DXT1")) {
            format.encoding = Encoding::bc1;
        } else if (code == fourcc("DXT3")) {
            format.encoding = Encoding::bc2;
        } else if (code == fourcc("DXT5")) {
            format.encoding = Encoding::bc3;
        } else if (code == fourcc("DX10")) {
            std::uint8_t extended[20];
            if (!in.bytes(extended, sizeof extended)) return in.failure();
            return dxgi_format(load_u32le(extended));
        } else {
            return unexpected(unsupported_feature("FourCC " + fourcc_text(code)));
        }
        return format;
    }
    if ((flags & (pf_rgb | pf_luminance)) != 0) {
        DdsFormat format;
        format.bit_count = load_u32le(pf + 12);
        for (std::size_t i = 0; i < 4; i++) format.masks[i] = load_u32le(pf + 16 + 4 * i);
        format.luminance = (flags & pf_rgb) == 0;
        format.alpha = (flags & pf_alpha_pixels) != 0 && format.masks[3] != 0;
        if (!format.alpha) format.masks[3] = 0;
        for (const auto mask : format.masks) {
            MaskField field;
            if (!mask_field(mask, field)) return unexpected(format_error("bit masks with gaps"));
        }
        const std::uint32_t bits = format.bit_count;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
            return unexpected(format_error("bit count " + std::to_string(bits)));
        }
        return format;
    }
    if ((flags & pf_yuv) != 0) return unexpected(unsupported_feature("YUV pixels"));
    if ((flags & pf_alpha) != 0) return unexpected(unsupported_feature("alpha-only pixels"));
    return unexpected(format_error("no pixel format"));
}

SampleFormat sample_format_of(const DdsFormat& format) {
    if (format.encoding != Encoding::masks) return SampleFormat::rgba8;
    if (format.luminance) return format.alpha ? SampleFormat::gray_alpha8 : SampleFormat::gray8;
    return format.alpha ? SampleFormat::rgba8 : SampleFormat::rgb8;
}

// A 5-6-5 colour to 8-bit red, green and blue.
std::array<int, 3> expand565(unsigned c) {
    const unsigned r = (c >> 11) & 31;
    const unsigned g = (c >> 5) & 63;
    const unsigned b = c & 31;
    return {static_cast<int>((r << 3) | (r >> 2)), static_cast<int>((g << 2) | (g >> 4)),
            static_cast<int>((b << 3) | (b >> 2))};
}

// The sixteen RGBA pixels of a colour block. In BC1 a first end point not
// above the second selects three colours and transparent black; BC2 and BC3
// always use four colours.
void colour_block(const std::uint8_t* block, bool three_colour_mode_allowed, std::uint8_t (&out)[16][4]) {
    const unsigned c0 = load_u16le(block);
    const unsigned c1 = load_u16le(block + 2);
    const auto a = expand565(c0);
    const auto b = expand565(c1);
    std::uint8_t palette[4][4];
    for (std::size_t i = 0; i < 3; i++) {
        palette[0][i] = static_cast<std::uint8_t>(a[i]);
        palette[1][i] = static_cast<std::uint8_t>(b[i]);
    }
    palette[0][3] = palette[1][3] = palette[2][3] = palette[3][3] = 255;
    if (c0 > c1 || !three_colour_mode_allowed) {
        for (std::size_t i = 0; i < 3; i++) {
            palette[2][i] = static_cast<std::uint8_t>((2 * a[i] + b[i] + 1) / 3);
            palette[3][i] = static_cast<std::uint8_t>((a[i] + 2 * b[i] + 1) / 3);
        }
    } else {
        for (std::size_t i = 0; i < 3; i++) {
            palette[2][i] = static_cast<std::uint8_t>((a[i] + b[i] + 1) / 2);
            palette[3][i] = 0;
        }
        palette[3][3] = 0;
    }
    const std::uint32_t indices = load_u32le(block + 4);
    for (unsigned p = 0; p < 16; p++) std::memcpy(out[p], palette[(indices >> (2 * p)) & 3], 4);
}

std::uint64_t load_u48le(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 5; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

// BC2: sixteen explicit 4-bit alphas.
void explicit_alpha(const std::uint8_t* block, std::uint8_t (&out)[16][4]) {
    for (unsigned p = 0; p < 16; p++) {
        const unsigned nibble = (block[p / 2] >> (4 * (p % 2))) & 15;
        out[p][3] = static_cast<std::uint8_t>(nibble * 17);
    }
}

// BC3: two end points and 3-bit indices into eight interpolated alphas (six
// plus 0 and 255 when the first end point is not above the second).
void interpolated_alpha(const std::uint8_t* block, std::uint8_t (&out)[16][4]) {
    const unsigned a0 = block[0];
    const unsigned a1 = block[1];
    unsigned alpha[8] = {a0, a1, 0, 0, 0, 0, 0, 255};
    if (a0 > a1) {
        for (unsigned i = 2; i < 8; i++) alpha[i] = ((8 - i) * a0 + (i - 1) * a1 + 3) / 7;
    } else {
        for (unsigned i = 2; i < 6; i++) alpha[i] = ((6 - i) * a0 + (i - 1) * a1 + 2) / 5;
    }
    const std::uint64_t indices = load_u48le(block + 2);
    for (unsigned p = 0; p < 16; p++) out[p][3] = static_cast<std::uint8_t>(alpha[(indices >> (3 * p)) & 7]);
}

DecodeResult<void> read_blocks(BufferedReader& in, const DdsFormat& format, DecodedPicture& picture) {
    const std::size_t block_size = format.encoding == Encoding::bc1 ? 8 : 16;
    const std::uint32_t blocks_wide = picture.width / 4 + (picture.width % 4 != 0);
    const std::uint32_t blocks_high = picture.height / 4 + (picture.height % 4 != 0);
    const std::uint64_t size = saturating_mul(saturating_mul(blocks_wide, blocks_high), block_size);
    if (auto ok = in.require(size); !ok) return ok;
    const std::size_t row_bytes = std::size_t{picture.width} * 4;
    std::uint8_t block[16];
    std::uint8_t pixels[16][4];
    for (std::uint32_t by = 0; by < blocks_high; by++) {
        for (std::uint32_t bx = 0; bx < blocks_wide; bx++) {
            if (!in.bytes(block, block_size)) return in.failure();
            switch (format.encoding) {
                case Encoding::bc1: colour_block(block, true, pixels); break;
                case Encoding::bc2:
                    colour_block(block + 8, false, pixels);
                    explicit_alpha(block, pixels);
                    break;
                default:
                    colour_block(block + 8, false, pixels);
                    interpolated_alpha(block, pixels);
                    break;
            }
            // Blocks at the right and bottom edges may reach past the picture.
            for (unsigned p = 0; p < 16; p++) {
                const std::uint32_t x = bx * 4 + p % 4;
                const std::uint32_t y = by * 4 + p / 4;
                if (x >= picture.width || y >= picture.height) continue;
                std::memcpy(picture.samples.data() + y * row_bytes + std::size_t{x} * 4, pixels[p], 4);
            }
        }
    }
    return {};
}

DecodeResult<void> read_masked(BufferedReader& in, const DdsFormat& format, DecodedPicture& picture) {
    std::array<MaskField, 4> fields{};
    for (std::size_t i = 0; i < 4; i++) (void)mask_field(format.masks[i], fields[i]);  // checked with the header
    const std::size_t in_bytes = format.bit_count / 8;
    const std::uint64_t size = saturating_mul(saturating_mul(picture.width, picture.height), in_bytes);
    if (auto ok = in.require(size); !ok) return ok;
    std::uint8_t* out = picture.samples.data();
    std::uint8_t raw[4] = {0, 0, 0, 0};
    const std::size_t pixels = std::size_t{picture.width} * picture.height;
    for (std::size_t i = 0; i < pixels; i++) {
        if (!in.bytes(raw, in_bytes)) return in.failure();
        const std::uint32_t value = load_u32le(raw);
        *out++ = mask_value8(fields[0], value);
        if (!format.luminance) {
            *out++ = mask_value8(fields[1], value);
            *out++ = mask_value8(fields[2], value);
        }
        if (format.alpha) *out++ = mask_value8(fields[3], value);
    }
    return {};
}

}  // namespace

DecodeResult<DecodedPicture> decode_dds(ByteSource& source, const Limits& limits) {
    BufferedReader in(source);
    std::uint8_t header[128];
    if (!in.bytes(header, sizeof header)) return in.failure();
    if (std::memcmp(header, "DDS ", 4) != 0) return unexpected(format_error("no DDS signature"));
    const std::uint8_t* h = header + 4;
    if (load_u32le(h) != 124) return unexpected(format_error("header size " + std::to_string(load_u32le(h))));
    const std::uint32_t height = load_u32le(h + 8);
    const std::uint32_t width = load_u32le(h + 12);
    auto format = read_format(in, h + 72);
    if (!format) return pass_on(format);
    if (width == 0 || height == 0) return unexpected(format_error("zero width or height"));

    const SampleFormat sample_format = sample_format_of(*format);
    if (auto room = reserve_decoded(width, height, sample_format, limits); !room) return pass_on(room);
    DecodedPicture picture = make_picture(width, height, sample_format);
    auto done = format->encoding == Encoding::masks ? read_masked(in, *format, picture)
                                                    : read_blocks(in, *format, picture);
    if (!done) return pass_on(done);
    return picture;
}

}  // namespace kromadot
