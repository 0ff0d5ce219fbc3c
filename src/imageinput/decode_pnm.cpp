// Netpbm: P1 to P6 (bitmap, grey map, pixmap; plain text and raw binary) and
// P7 (PAM with the tuple types BLACKANDWHITE, GRAYSCALE, RGB and their _ALPHA
// forms; without a TUPLTYPE line the depth picks grey, grey+alpha, RGB or
// RGBA). Bitmaps decode to grey 8 (1 is black); a maxval up to 255 gives the
// 8-bit layouts, 256 to 65535 the 16-bit ones, and samples are stretched to
// the full 8- or 16-bit range when maxval is not 255 or 65535. A sample above
// maxval is a format error.
// Comments are skipped in headers and between plain-text samples.
// Refused: PFM float maps, P7 files that are not PAM (XV thumbnails), other
// PAM tuple types, zero width or height. Header numbers are read digit by
// digit and capped (width and height at 32 bits, maxval at 65535); header
// lines of PAM are capped at 1 KiB so that a file without line ends cannot
// grow a buffer. Only the first picture of a file holding several is read.
#include <string>
#include <string_view>

#include "imageinput/buffered_reader.hpp"
#include "imageinput/decoders.hpp"

namespace kromadot {

namespace {

constexpr std::uint32_t max_maxval = 65535;
constexpr std::size_t max_pam_line = 1024;

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

struct PnmHeader {
    char kind = '0';  // '1' to '7'
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maxval = 1;
    std::uint32_t depth = 1;  // samples per pixel
    SampleFormat sample_format = SampleFormat::gray8;
};

// Skips a comment: everything up to and including the end of its line.
bool skip_comment(BufferedReader& in) {
    std::uint8_t c = 0;
    do {
        if (!in.byte(c)) return false;
    } while (c != '\n' && c != '\r');
    return true;
}

// Skips white space and comments up to the next other byte (not taken).
bool skip_space(BufferedReader& in) {
    std::uint8_t c = 0;
    while (in.peek(c)) {
        if (is_space(c)) {
            in.take_peeked();
        } else if (c == '#') {
            in.take_peeked();
            if (!skip_comment(in)) return false;
        } else {
            return true;
        }
    }
    return false;
}

// One number of a P1-P6 header. The byte after its digits must be white
// space or a comment, and it is taken: after the last header number exactly
// one such byte separates the header from the raster.
DecodeResult<std::uint32_t> header_number(BufferedReader& in, std::uint32_t cap, const char* what) {
    if (!skip_space(in)) return in.failure();
    std::uint8_t c = 0;
    if (!in.peek(c)) return in.failure();
    if (!is_digit(c)) return unexpected(format_error(std::string("expected a number for the ") + what));
    auto value = in.decimal(cap);
    if (!value) return pass_on(value);
    if (!*value) return unexpected(format_error(std::string("the ") + what + " is too large"));
    if (!in.byte(c)) return in.failure();
    if (c == '#') {
        if (!skip_comment(in)) return in.failure();
    } else if (!is_space(c)) {
        return unexpected(format_error(std::string("unexpected character after the ") + what));
    }
    return **value;
}

// A PAM header value: a decimal number and nothing else, capped.
bool parse_decimal(std::string_view text, std::uint32_t cap, std::uint32_t& out) {
    std::uint32_t value = 0;
    if (!take_decimal(text, cap, value) || !text.empty()) return false;
    out = value;
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(static_cast<std::uint8_t>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && is_space(static_cast<std::uint8_t>(text.back()))) text.remove_suffix(1);
    return text;
}

// One PAM header line without its line end.
DecodeResult<std::string> pam_line(BufferedReader& in) {
    std::string line;
    std::uint8_t c = 0;
    while (true) {
        if (!in.byte(c)) return in.failure();
        if (c == '\n') return line;
        if (line.size() == max_pam_line) return unexpected(format_error("PAM header line too long"));
        line.push_back(static_cast<char>(c));
    }
}

// The PAM tuple types we read, their depths and layouts.
struct TupleType {
    const char* name;
    std::uint32_t depth;
    SampleFormat layout8;
    SampleFormat layout16;
};
constexpr TupleType tuple_types[] = {
    {"BLACKANDWHITE", 1, SampleFormat::gray8, SampleFormat::gray16},
    {"GRAYSCALE", 1, SampleFormat::gray8, SampleFormat::gray16},
    {"RGB", 3, SampleFormat::rgb8, SampleFormat::rgb16},
    {"BLACKANDWHITE_ALPHA", 2, SampleFormat::gray_alpha8, SampleFormat::gray_alpha16},
    {"GRAYSCALE_ALPHA", 2, SampleFormat::gray_alpha8, SampleFormat::gray_alpha16},
    {"RGB_ALPHA", 4, SampleFormat::rgba8, SampleFormat::rgba16},
};

DecodeResult<void> read_pam_header(BufferedReader& in, PnmHeader& header) {
    // The rest of the "P7" line must be empty: "P7 332" files are XV
    // thumbnails, another format altogether.
    auto first = pam_line(in);
    if (!first) return pass_on(first);
    if (!trim(*first).empty()) return unexpected(unsupported_feature("P7 files that are not PAM"));

    bool have_width = false, have_height = false, have_depth = false, have_maxval = false;
    std::string tuple_type;
    while (true) {
        auto line = pam_line(in);
        if (!line) return pass_on(line);
        const std::string_view text = trim(*line);
        if (text.empty() || text.front() == '#') continue;
        std::size_t split = 0;
        while (split < text.size() && !is_space(static_cast<std::uint8_t>(text[split]))) split++;
        const std::string_view key = text.substr(0, split);
        const std::string_view value = trim(text.substr(split));
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE") {
            // Several TUPLTYPE lines join with a space between them.
            if (!tuple_type.empty()) tuple_type += ' ';
            tuple_type += value;
            if (tuple_type.size() > max_pam_line) return unexpected(format_error("PAM tuple type too long"));
            continue;
        }
        std::uint32_t* field = nullptr;
        std::uint32_t cap = 0xFFFF'FFFFu;
        bool* seen = nullptr;
        if (key == "WIDTH") {
            field = &header.width, seen = &have_width;
        } else if (key == "HEIGHT") {
            field = &header.height, seen = &have_height;
        } else if (key == "DEPTH") {
            field = &header.depth, seen = &have_depth;
        } else if (key == "MAXVAL") {
            field = &header.maxval, seen = &have_maxval, cap = max_maxval;
        } else {
            return unexpected(format_error("unknown PAM header line " + std::string(key)));
        }
        if (!parse_decimal(value, cap, *field)) {
            return unexpected(format_error("bad PAM " + std::string(key) + " value"));
        }
        *seen = true;
    }
    if (!have_width) return unexpected(format_error("PAM header lacks WIDTH"));
    if (!have_height) return unexpected(format_error("PAM header lacks HEIGHT"));
    if (!have_depth) return unexpected(format_error("PAM header lacks DEPTH"));
    if (!have_maxval) return unexpected(format_error("PAM header lacks MAXVAL"));
    if (header.maxval == 0) return unexpected(format_error("MAXVAL is zero"));

    const TupleType* type = nullptr;
    if (tuple_type.empty()) {
        // No tuple type: the depth alone says what the samples are.
        for (const auto& t : tuple_types) {
            if (t.depth == header.depth && std::string_view(t.name).rfind("BLACKANDWHITE", 0) != 0) type = &t;
        }
        if (type == nullptr) return unexpected(unsupported_feature("PAM depth " + std::to_string(header.depth)));
    } else {
        for (const auto& t : tuple_types) {
            if (tuple_type == t.name) type = &t;
        }
        if (type == nullptr) return unexpected(unsupported_feature("PAM tuple type " + tuple_type));
        if (type->depth != header.depth) {
            return unexpected(format_error("DEPTH " + std::to_string(header.depth) + " does not match TUPLTYPE " +
                                           tuple_type));
        }
        if (std::string_view(type->name).rfind("BLACKANDWHITE", 0) == 0 && header.maxval != 1) {
            return unexpected(format_error("BLACKANDWHITE needs MAXVAL 1"));
        }
    }
    header.sample_format = header.maxval <= 255 ? type->layout8 : type->layout16;
    return {};
}

DecodeResult<PnmHeader> read_header(BufferedReader& in) {
    std::uint8_t magic[2];
    if (!in.bytes(magic, 2)) return in.failure();
    if (magic[0] != 'P') return unexpected(format_error("no Netpbm signature"));
    if (magic[1] == 'F' || magic[1] == 'f') return unexpected(unsupported_feature("PFM float maps"));
    if (magic[1] < '1' || magic[1] > '7') return unexpected(format_error("no Netpbm signature"));

    PnmHeader header;
    header.kind = static_cast<char>(magic[1]);
    if (header.kind == '7') {
        if (auto ok = read_pam_header(in, header); !ok) return pass_on(ok);
    } else {
        auto width = header_number(in, 0xFFFF'FFFFu, "width");
        if (!width) return pass_on(width);
        auto height = header_number(in, 0xFFFF'FFFFu, "height");
        if (!height) return pass_on(height);
        header.width = *width;
        header.height = *height;
        const bool bitmap = header.kind == '1' || header.kind == '4';
        if (!bitmap) {
            auto maxval = header_number(in, max_maxval, "maxval");
            if (!maxval) return pass_on(maxval);
            if (*maxval == 0) return unexpected(format_error("maxval is zero"));
            header.maxval = *maxval;
        }
        const bool colour = header.kind == '3' || header.kind == '6';
        header.depth = colour ? 3 : 1;
        if (colour) {
            header.sample_format = header.maxval <= 255 ? SampleFormat::rgb8 : SampleFormat::rgb16;
        } else {
            header.sample_format = header.maxval <= 255 ? SampleFormat::gray8 : SampleFormat::gray16;
        }
    }
    if (header.width == 0 || header.height == 0) return unexpected(format_error("zero width or height"));
    return header;
}

// Stretches a sample of 0..maxval to 0..255 or 0..65535, rounding.
std::uint32_t stretch(std::uint32_t value, std::uint32_t maxval, std::uint32_t full) {
    if (maxval == full) return value;
    return (value * full + maxval / 2) / maxval;
}

Unexpected<DecodeError> above_maxval() { return unexpected(format_error("sample above maxval")); }

// Stores one sample at index i of the picture's sample array.
void put_sample(DecodedPicture& picture, std::size_t i, std::uint32_t value, std::uint32_t maxval) {
    if (maxval <= 255) {
        picture.samples[i] = static_cast<std::uint8_t>(stretch(value, maxval, 255));
    } else {
        store_u16(picture.samples.data() + 2 * i, static_cast<std::uint16_t>(stretch(value, maxval, 65535)));
    }
}

DecodeResult<void> plain_bits(BufferedReader& in, DecodedPicture& picture) {
    for (auto& pixel : picture.samples) {
        if (!skip_space(in)) return in.failure();
        std::uint8_t c = 0;
        if (!in.byte(c)) return in.failure();
        if (c != '0' && c != '1') return unexpected(format_error("bitmap pixel is neither 0 nor 1"));
        pixel = c == '1' ? 0 : 255;  // 1 is black
    }
    return {};
}

DecodeResult<void> plain_samples(BufferedReader& in, DecodedPicture& picture, std::uint32_t maxval) {
    const std::size_t count = picture.samples.size() / (maxval <= 255 ? 1 : 2);
    for (std::size_t i = 0; i < count; i++) {
        if (!skip_space(in)) return in.failure();
        std::uint8_t c = 0;
        if (!in.peek(c)) return in.failure();
        if (!is_digit(c)) return unexpected(format_error("unexpected character in the pixel data"));
        // The last sample may end the file, so the end of data ends a number.
        auto value = in.decimal(maxval);
        if (!value) return pass_on(value);
        if (!*value) return above_maxval();
        put_sample(picture, i, **value, maxval);
    }
    return {};
}

DecodeResult<void> raw_bits(BufferedReader& in, DecodedPicture& picture) {
    const std::size_t row_bytes = (static_cast<std::size_t>(picture.width) + 7) / 8;
    if (auto ok = in.require(saturating_mul(row_bytes, picture.height)); !ok) return ok;
    std::uint8_t* out = picture.samples.data();
    for (std::uint32_t y = 0; y < picture.height; y++) {
        std::uint8_t bits = 0;
        for (std::uint32_t x = 0; x < picture.width; x++) {
            if (x % 8 == 0 && !in.byte(bits)) return in.failure();
            *out++ = (bits & (0x80 >> (x % 8))) != 0 ? 0 : 255;  // 1 is black
        }
    }
    return {};
}

DecodeResult<void> raw_samples(BufferedReader& in, DecodedPicture& picture, std::uint32_t maxval) {
    // Raw samples take as many bytes as the decoded ones, so they are read
    // straight into the picture and then checked and stretched in place.
    if (auto ok = in.require(picture.samples.size()); !ok) return ok;
    if (!in.bytes(picture.samples.data(), picture.samples.size())) return in.failure();
    std::uint8_t* p = picture.samples.data();
    const std::size_t size = picture.samples.size();
    if (maxval <= 255) {
        for (std::size_t i = 0; i < size; i++) {
            if (p[i] > maxval) return above_maxval();
            p[i] = static_cast<std::uint8_t>(stretch(p[i], maxval, 255));
        }
    } else {
        for (std::size_t i = 0; i < size; i += 2) {
            const std::uint32_t value = load_u16be(p + i);
            if (value > maxval) return above_maxval();
            store_u16(p + i, static_cast<std::uint16_t>(stretch(value, maxval, 65535)));
        }
    }
    return {};
}

}  // namespace

DecodeResult<DecodedPicture> decode_pnm(ByteSource& source, const Limits& limits) {
    BufferedReader in(source);
    auto header = read_header(in);
    if (!header) return pass_on(header);
    if (auto room = reserve_decoded(header->width, header->height, header->sample_format, limits); !room)
        return pass_on(room);
    DecodedPicture picture = make_picture(header->width, header->height, header->sample_format);
    DecodeResult<void> done;
    switch (header->kind) {
        case '1': done = plain_bits(in, picture); break;
        case '4': done = raw_bits(in, picture); break;
        case '2':
        case '3': done = plain_samples(in, picture, header->maxval); break;
        default: done = raw_samples(in, picture, header->maxval); break;
    }
    if (!done) return pass_on(done);
    return picture;
}

}  // namespace kromadot
