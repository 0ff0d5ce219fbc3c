// Radiance HDR (RGBE): the "#?RADIANCE" or "#?RGBE" signature, header lines
// up to an empty line (FORMAT must be 32-bit_rle_rgbe when given; EXPOSURE
// and every other line are ignored, so samples come out as stored, which is
// what viewers show), the resolution line in any of its eight orientations,
// and scanlines stored flat, with the old repeat-pixel run-lengths, or in the
// run-length form with separate channels. Decodes to RGB float; a stored
// mantissa m with exponent e becomes (m + 0.5) * 2^(e - 136), and exponent 0
// is black.
// Refused: XYZE and other FORMATs (unsupported); other signatures, resolution
// lines that do not parse, zero width or height, run-length data that does
// not fit its scanline (format errors). The end of the file before the last
// scanline is the truncated error. Header and resolution lines are kept to
// their first 256 bytes (longer lines are skipped, never stored); numbers
// are read digit by digit and capped at 32 bits. The working memory is one
// scanline of four bytes a pixel, which must fit in what the allowance
// leaves beside the picture.
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "imageinput/buffered_reader.hpp"
#include "imageinput/decoders.hpp"

namespace kromadot {

namespace {

constexpr std::size_t max_kept_line = 256;
constexpr std::uint32_t min_run_length_width = 8;
constexpr std::uint32_t max_run_length_width = 0x7FFF;  // the length field has 15 bits

// One header line without its line feed (or carriage return before it);
// only the first bytes of a long line are kept.
DecodeResult<std::string> header_line(BufferedReader& in) {
    std::string line;
    std::uint8_t c = 0;
    while (true) {
        if (!in.byte(c)) return in.failure();
        if (c == '\n') break;
        if (line.size() < max_kept_line) line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Where the picture's scanlines go: which axis a scanline runs along and in
// which directions scanlines and their pixels are stored.
struct Orientation {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t scanlines = 0;  // how many
    std::uint32_t length = 0;     // pixels in each
    bool rows = true;             // scanlines are rows (else columns)
    bool first_reversed = false;  // scanlines go from the bottom (rows) or the right (columns)
    bool second_reversed = false; // pixels go right-to-left (rows) or bottom-up (columns)
};

bool read_number(std::string_view& text, std::uint32_t& out) { return take_decimal(text, 0xFFFF'FFFFu, out); }

bool read_axis(std::string_view& text, char& sign, char& axis) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.size() < 2 || (text[0] != '+' && text[0] != '-') || (text[1] != 'X' && text[1] != 'Y')) return false;
    sign = text[0];
    axis = text[1];
    text.remove_prefix(2);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return true;
}

DecodeResult<Orientation> parse_resolution(std::string_view text) {
    char sign1 = 0, axis1 = 0, sign2 = 0, axis2 = 0;
    Orientation o;
    if (!read_axis(text, sign1, axis1) || !read_number(text, o.scanlines) || !read_axis(text, sign2, axis2) ||
        !read_number(text, o.length) || axis1 == axis2) {
        return unexpected(format_error("bad resolution line"));
    }
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (!text.empty()) return unexpected(format_error("bad resolution line"));
    o.rows = axis1 == 'Y';
    if (o.rows) {
        // -Y: from the top; +X: from the left.
        o.height = o.scanlines;
        o.width = o.length;
        o.first_reversed = sign1 == '+';
        o.second_reversed = sign2 == '-';
    } else {
        // +X: from the left; -Y: from the top.
        o.width = o.scanlines;
        o.height = o.length;
        o.first_reversed = sign1 == '-';
        o.second_reversed = sign2 == '+';
    }
    if (o.width == 0 || o.height == 0) return unexpected(format_error("zero width or height"));
    return o;
}

Unexpected<DecodeError> crosses_end() {
    return unexpected(format_error("run-length packet crosses the end of the scanline"));
}

// The run-length form with separate channels: each channel of the scanline
// in turn, as runs (count above 128) and literal stretches.
DecodeResult<void> read_channels(BufferedReader& in, std::vector<std::uint8_t>& line, std::uint32_t length) {
    for (std::size_t channel = 0; channel < 4; channel++) {
        std::uint32_t at = 0;
        while (at < length) {
            std::uint8_t count = 0;
            if (!in.byte(count)) return in.failure();
            if (count > 128) {
                const std::uint32_t run = count - 128u;
                if (run > length - at) return crosses_end();
                std::uint8_t value = 0;
                if (!in.byte(value)) return in.failure();
                for (std::uint32_t i = 0; i < run; i++) line[4 * std::size_t{at++} + channel] = value;
            } else {
                if (count == 0) return unexpected(format_error("empty run-length packet"));
                if (count > length - at) return crosses_end();
                for (std::uint32_t i = 0; i < count; i++) {
                    if (!in.byte(line[4 * std::size_t{at++} + channel])) return in.failure();
                }
            }
        }
    }
    return {};
}

// Flat pixels, in which (1, 1, 1, n) repeats the previous pixel n times, n
// shifted left by 8 more bits for each repeat pixel in a row.
// The caller has read the first pixel already.
DecodeResult<void> read_flat(BufferedReader& in, std::vector<std::uint8_t>& line, std::uint32_t length,
                             const std::uint8_t (&first)[4]) {
    unsigned shift = 0;
    std::uint8_t pixel[4] = {first[0], first[1], first[2], first[3]};
    bool have = true;
    std::uint32_t at = 0;
    while (at < length) {
        if (!have && !in.bytes(pixel, 4)) return in.failure();
        have = false;
        if (pixel[0] == 1 && pixel[1] == 1 && pixel[2] == 1) {
            if (at == 0) return unexpected(format_error("repeat without a previous pixel"));
            if (shift > 24) return crosses_end();
            const std::uint64_t count = std::uint64_t{pixel[3]} << shift;
            if (count > length - at) return crosses_end();
            for (std::uint64_t i = 0; i < count; i++, at++) {
                std::memcpy(&line[4 * std::size_t{at}], &line[4 * (std::size_t{at} - 1)], 4);
            }
            shift += 8;
        } else {
            std::memcpy(&line[4 * std::size_t{at++}], pixel, 4);
            shift = 0;
        }
    }
    return {};
}

DecodeResult<void> read_scanline(BufferedReader& in, std::vector<std::uint8_t>& line, std::uint32_t length) {
    std::uint8_t first[4];
    if (!in.bytes(first, 4)) return in.failure();
    const bool marked = first[0] == 2 && first[1] == 2 && (first[2] & 0x80) == 0;
    if (length >= min_run_length_width && length <= max_run_length_width && marked) {
        if ((std::uint32_t{first[2]} << 8 | first[3]) != length) {
            return unexpected(format_error("scanline length mismatch"));
        }
        return read_channels(in, line, length);
    }
    return read_flat(in, line, length, first);
}

float component(std::uint8_t mantissa, int exponent) {
    return static_cast<float>(std::ldexp(mantissa + 0.5, exponent - 136));
}

}  // namespace

DecodeResult<DecodedPicture> decode_hdr(ByteSource& source, const Limits& limits) {
    BufferedReader in(source);
    auto magic = header_line(in);
    if (!magic) return pass_on(magic);
    if (*magic != "#?RADIANCE" && *magic != "#?RGBE") return unexpected(format_error("no Radiance signature"));
    while (true) {
        auto line = header_line(in);
        if (!line) return pass_on(line);
        if (line->empty()) break;
        const std::string_view text = *line;
        if (text.rfind("FORMAT=", 0) == 0) {
            const std::string_view value = text.substr(7);
            if (value == "32-bit_rle_xyze") return unexpected(unsupported_feature("XYZE colour"));
            if (value != "32-bit_rle_rgbe") return unexpected(unsupported_feature("FORMAT " + std::string(value)));
        }
    }
    auto resolution = header_line(in);
    if (!resolution) return pass_on(resolution);
    auto o = parse_resolution(*resolution);
    if (!o) return pass_on(o);

    auto room = reserve_decoded(o->width, o->height, SampleFormat::rgb_float, limits);
    if (!room) return pass_on(room);
    if (std::uint64_t{o->length} * 4 > *room) return unexpected(memory_limit_error());
    std::vector<std::uint8_t> line(std::size_t{o->length} * 4);
    DecodedPicture picture = make_picture(o->width, o->height, SampleFormat::rgb_float);

    for (std::uint32_t s = 0; s < o->scanlines; s++) {
        if (auto ok = read_scanline(in, line, o->length); !ok) return pass_on(ok);
        const std::uint32_t first = o->first_reversed ? o->scanlines - 1 - s : s;
        for (std::uint32_t p = 0; p < o->length; p++) {
            const std::uint32_t second = o->second_reversed ? o->length - 1 - p : p;
            const std::uint32_t x = o->rows ? second : first;
            const std::uint32_t y = o->rows ? first : second;
            std::uint8_t* out = picture.samples.data() + (std::size_t{y} * o->width + x) * 12;
            const std::uint8_t* rgbe = &line[4 * std::size_t{p}];
            float rgb[3] = {0.0f, 0.0f, 0.0f};
            if (rgbe[3] != 0) {
                for (int c = 0; c < 3; c++) rgb[c] = component(rgbe[c], rgbe[3]);
            }
            for (int c = 0; c < 3; c++) store_f32(out + 4 * c, rgb[c]);
        }
    }
    return picture;
}

}  // namespace kromadot
