// TGA: true-colour pixels of 15, 16, 24 or 32 bits, grey pixels of 8 bits (16
// bits as grey plus alpha), colour-mapped pixels with 8-bit indices into a map
// of 15-, 16-, 24- or 32-bit entries, each uncompressed or run-length coded;
// rows bottom-up or top-down, left to right or right to left. The image ID,
// the origin fields and anything after the pixels (extension area, footer)
// are skipped. Alpha is kept (RGBA 8, grey-alpha 8) for 32-bit pixels and
// entries whose descriptor gives alpha bits, for 16-bit ones with one alpha
// bit, and for 16-bit grey; 32-bit pixels without alpha bits are read as RGB.
// Refused: files without image data (type 0), the Huffman-coded types 32
// and 33, 16-bit colour-map indices and interleaved rows (unsupported);
// unknown types, pixel depths that do not fit the type, an index outside the
// colour map, zero width or height, and run-length packets that run past the
// last pixel (format errors). The end of the file before the last pixel is
// the truncated error. Width and height are 16-bit numbers, so the only limit
// is the allowance.
#include <cstring>
#include <string>

#include "imageinput/buffered_reader.hpp"
#include "imageinput/decoders.hpp"

namespace kromadot {

namespace {

// How one stored pixel or colour-map entry is laid out.
enum class TgaPixel {
    bgr15,        // 5-5-5, top bit ignored
    bgra16,       // 5-5-5 with the top bit as alpha
    bgr24,
    bgrx32,       // fourth byte ignored
    bgra32,
    grey8,
    grey_alpha16,
    index8,
};

std::size_t stored_bytes(TgaPixel kind) {
    switch (kind) {
        case TgaPixel::grey8:
        case TgaPixel::index8: return 1;
        case TgaPixel::bgr15:
        case TgaPixel::bgra16:
        case TgaPixel::grey_alpha16: return 2;
        case TgaPixel::bgr24: return 3;
        case TgaPixel::bgrx32:
        case TgaPixel::bgra32: return 4;
    }
    return 1;
}

std::uint8_t five_to_eight(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }

// A stored colour turned into the output channels (r, g, b, a or grey, a).
void to_channels(TgaPixel kind, const std::uint8_t* in, std::uint8_t* out) {
    switch (kind) {
        case TgaPixel::bgr15:
        case TgaPixel::bgra16: {
            const unsigned v = load_u16le(in);
            out[0] = five_to_eight((v >> 10) & 31);
            out[1] = five_to_eight((v >> 5) & 31);
            out[2] = five_to_eight(v & 31);
            out[3] = (v & 0x8000) != 0 ? 255 : 0;
            break;
        }
        case TgaPixel::bgr24:
        case TgaPixel::bgrx32:
        case TgaPixel::bgra32:
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = kind == TgaPixel::bgra32 ? in[3] : 255;
            break;
        case TgaPixel::grey8:
        case TgaPixel::index8: out[0] = in[0]; break;
        case TgaPixel::grey_alpha16:
            out[0] = in[0];
            out[1] = in[1];
            break;
    }
}

// The colour kind of a 15/16/24/32-bit true-colour pixel or map entry.
bool colour_kind(unsigned bits, unsigned alpha_bits, TgaPixel& kind) {
    switch (bits) {
        case 15: kind = TgaPixel::bgr15; return true;
        case 16: kind = alpha_bits > 0 ? TgaPixel::bgra16 : TgaPixel::bgr15; return true;
        case 24: kind = TgaPixel::bgr24; return true;
        case 32: kind = alpha_bits > 0 ? TgaPixel::bgra32 : TgaPixel::bgrx32; return true;
        default: return false;
    }
}

SampleFormat sample_format_of(TgaPixel colour) {
    switch (colour) {
        case TgaPixel::bgra16:
        case TgaPixel::bgra32: return SampleFormat::rgba8;
        case TgaPixel::grey8: return SampleFormat::gray8;
        case TgaPixel::grey_alpha16: return SampleFormat::gray_alpha8;
        default: return SampleFormat::rgb8;
    }
}

struct TgaHeader {
    std::uint8_t id_length = 0;
    std::uint8_t map_type = 0;
    std::uint8_t image_type = 0;
    std::uint16_t map_first = 0;
    std::uint16_t map_length = 0;
    std::uint8_t map_entry_bits = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t pixel_bits = 0;
    std::uint8_t descriptor = 0;
};

TgaHeader parse_header(const std::uint8_t* h) {
    TgaHeader header;
    header.id_length = h[0];
    header.map_type = h[1];
    header.image_type = h[2];
    header.map_first = load_u16le(h + 3);
    header.map_length = load_u16le(h + 5);
    header.map_entry_bits = h[7];
    header.width = load_u16le(h + 12);
    header.height = load_u16le(h + 14);
    header.pixel_bits = h[16];
    header.descriptor = h[17];
    return header;
}

Unexpected<DecodeError> crosses_end() {
    return unexpected(format_error("run-length packet crosses the end of the picture"));
}

}  // namespace

DecodeResult<DecodedPicture> decode_tga(ByteSource& source, const Limits& limits) {
    BufferedReader in(source);
    std::uint8_t raw_header[18];
    if (!in.bytes(raw_header, sizeof raw_header)) return in.failure();
    const TgaHeader h = parse_header(raw_header);

    const unsigned base_type = h.image_type & ~8u;
    const bool run_length = (h.image_type & 8) != 0;
    if (h.image_type == 0) return unexpected(format_error("no image data"));
    if (h.image_type == 32 || h.image_type == 33) return unexpected(unsupported_feature("Huffman-coded pictures"));
    if (base_type < 1 || base_type > 3) {
        return unexpected(format_error("unknown image type " + std::to_string(h.image_type)));
    }
    if (h.map_type > 1) return unexpected(format_error("unknown colour map type " + std::to_string(h.map_type)));
    if (base_type == 1 && h.map_type != 1) return unexpected(format_error("colour-mapped picture without a map"));
    if ((h.descriptor & 0xC0) != 0) return unexpected(unsupported_feature("interleaved rows"));
    const unsigned alpha_bits = h.descriptor & 15;
    const bool right_to_left = (h.descriptor & 0x10) != 0;
    const bool top_down = (h.descriptor & 0x20) != 0;

    TgaPixel stored = TgaPixel::grey8;  // how a pixel is stored
    TgaPixel colour = TgaPixel::grey8;  // what a pixel's colour is made of
    if (base_type == 1) {
        if (h.pixel_bits == 16) return unexpected(unsupported_feature("16-bit colour-map indices"));
        if (h.pixel_bits != 8) {
            return unexpected(format_error("colour-map index depth " + std::to_string(h.pixel_bits)));
        }
        if (!colour_kind(h.map_entry_bits, alpha_bits, colour)) {
            return unexpected(format_error("colour map entry size " + std::to_string(h.map_entry_bits)));
        }
        stored = TgaPixel::index8;
    } else if (base_type == 2) {
        if (!colour_kind(h.pixel_bits, alpha_bits, colour)) {
            return unexpected(format_error("true-colour pixel depth " + std::to_string(h.pixel_bits)));
        }
        stored = colour;
    } else {
        if (h.pixel_bits == 8) {
            colour = TgaPixel::grey8;
        } else if (h.pixel_bits == 16) {
            colour = TgaPixel::grey_alpha16;
        } else {
            return unexpected(format_error("grey pixel depth " + std::to_string(h.pixel_bits)));
        }
        stored = colour;
    }
    if (h.width == 0 || h.height == 0) return unexpected(format_error("zero width or height"));
    const SampleFormat sample_format = sample_format_of(colour);
    if (auto room = reserve_decoded(h.width, h.height, sample_format, limits); !room) return pass_on(room);

    if (!in.skip(h.id_length)) return in.failure();
    // The colour map, already turned into output channels. Pictures that are
    // not colour-mapped may still carry one; it is skipped.
    std::vector<std::uint8_t> map;
    if (h.map_type == 1) {
        const std::size_t entry_bytes = (std::size_t{h.map_entry_bits} + 7) / 8;
        if (base_type != 1) {
            if (!in.skip(std::uint64_t{entry_bytes} * h.map_length)) return in.failure();
        } else {
            map.resize(std::size_t{h.map_length} * 4);
            std::uint8_t entry[4];
            for (std::size_t i = 0; i < h.map_length; i++) {
                if (!in.bytes(entry, entry_bytes)) return in.failure();
                to_channels(colour, entry, map.data() + 4 * i);
            }
        }
    }

    const std::size_t in_bytes = stored_bytes(stored);
    const std::size_t out_bytes = bytes_per_pixel(sample_format);
    const std::uint64_t pixel_count = std::uint64_t{h.width} * h.height;
    if (!run_length) {
        if (auto ok = in.require(pixel_count * in_bytes); !ok) return pass_on(ok);
    }

    DecodedPicture picture = make_picture(h.width, h.height, sample_format);
    std::uint8_t pixel[4] = {0, 0, 0, 0};
    std::uint8_t channels[4] = {0, 0, 0, 0};
    std::uint64_t pixels_left = pixel_count;
    unsigned packet_left = 0;
    bool in_run = false;
    const std::size_t row_bytes = std::size_t{h.width} * out_bytes;
    for (std::uint32_t row = 0; row < h.height; row++) {
        const std::uint32_t y = top_down ? row : h.height - 1 - row;
        std::uint8_t* out_row = picture.samples.data() + y * row_bytes;
        for (std::uint32_t column = 0; column < h.width; column++) {
            if (run_length && packet_left == 0) {
                std::uint8_t packet = 0;
                if (!in.byte(packet)) return in.failure();
                packet_left = (packet & 0x7Fu) + 1;
                if (packet_left > pixels_left) return crosses_end();
                in_run = (packet & 0x80) != 0;
                // A run packet holds its one pixel value right after the header.
                if (in_run && !in.bytes(pixel, in_bytes)) return in.failure();
            }
            if (!in_run && !in.bytes(pixel, in_bytes)) return in.failure();
            if (run_length) packet_left--;
            pixels_left--;

            const std::uint8_t* value = channels;
            if (stored == TgaPixel::index8) {
                if (pixel[0] < h.map_first || pixel[0] - h.map_first >= h.map_length) {
                    return unexpected(format_error("colour index outside the map"));
                }
                value = map.data() + 4 * (pixel[0] - h.map_first);
            } else {
                to_channels(stored, pixel, channels);
            }
            const std::uint32_t x = right_to_left ? h.width - 1 - column : column;
            std::memcpy(out_row + x * out_bytes, value, out_bytes);
        }
    }
    return picture;
}

}  // namespace kromadot
