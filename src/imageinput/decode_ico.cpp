// ICO (and CUR, which differs only in the directory's type): the directory is
// read and the largest picture taken, by width times height, then by bit
// depth, the first of equals winning. That picture is either a PNG, handed to
// the PNG decoder, or a bitmap with an AND mask, handed to the bitmap
// decoder (RGBA 8, alpha from the mask or from 32-bit pixels). Sizes in the
// directory only choose the picture; the picture's own header gives the size.
// Refused: an empty directory or a damaged directory header (format errors);
// an entry that reaches past the end of the file is the truncated error. The
// chosen entry is decoded straight from the file, as a stretch of it: only
// what its decoder asks for is read, whatever size the directory gives.
#include <cstring>
#include <string>

#include "imageinput/bmp_dib.hpp"
#include "imageinput/buffered_reader.hpp"
#include "imageinput/decoders.hpp"

namespace kromadot {

namespace {

struct IconEntry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bpp = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};

constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool larger(const IconEntry& a, const IconEntry& b) {
    const std::uint64_t area_a = std::uint64_t{a.width} * a.height;
    const std::uint64_t area_b = std::uint64_t{b.width} * b.height;
    if (area_a != area_b) return area_a > area_b;
    return a.bpp > b.bpp;
}

}  // namespace

DecodeResult<DecodedPicture> decode_ico(ByteSource& source, const Limits& limits) {
    BufferedReader in(source);
    const std::uint64_t start = in.offset();
    std::uint8_t header[6];
    if (!in.bytes(header, sizeof header)) return in.failure();
    const std::uint16_t type = load_u16le(header + 2);
    if (load_u16le(header) != 0 || (type != 1 && type != 2)) return unexpected(format_error("not an icon file"));
    const std::uint16_t count = load_u16le(header + 4);
    if (count == 0) return unexpected(format_error("no pictures in the icon"));

    IconEntry best;
    for (std::uint16_t i = 0; i < count; i++) {
        std::uint8_t raw[16];
        if (!in.bytes(raw, sizeof raw)) return in.failure();
        IconEntry entry;
        entry.width = raw[0] == 0 ? 256 : raw[0];
        entry.height = raw[1] == 0 ? 256 : raw[1];
        entry.bpp = load_u16le(raw + 6);
        entry.size = load_u32le(raw + 8);
        entry.offset = load_u32le(raw + 12);
        if (i == 0 || larger(entry, best)) best = entry;
    }

    auto left = in.remaining();
    if (!left) return pass_on(left);
    const std::uint64_t file_size = in.offset() + *left - start;
    if (std::uint64_t{best.offset} + best.size > file_size) return unexpected(truncated_error());

    auto entry = part_of(source, start + best.offset, best.size);
    if (!entry) return pass_on(entry);
    std::uint8_t signature[8] = {};
    auto got = read_some(*entry, signature, sizeof signature);
    if (!got) return pass_on(got);
    auto back = seek_to(*entry, 0);
    if (!back) return pass_on(back);
    if (*got == sizeof signature && std::memcmp(signature, png_signature, 8) == 0) return decode_png(*entry, limits);
    return decode_icon_bitmap(*entry, limits);
}

}  // namespace kromadot
