/*
 * Builds picture files in memory whose headers, sizes or compressed data disagree with each other,
 * and pairs each one with the text a decoder is expected to end in. A case starts either as a
 * small valid picture from the fixture encoders that is then cut, patched in place or extended, or
 * as a PNG, TIFF or OpenEXR container assembled byte by byte by the writers below. hostile_cases()
 * runs these builders and collects their results through its two lambdas; write_hostile() later
 * puts one case on disk and adds its tail of zeros. The builders share nothing mutable, and a
 * patch that lands outside its file throws instead of passing silently.
 */
#include "hardening/hostile_pictures.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <stdexcept>
#include <string_view>

#include "imageinput/library_fixtures.hpp"
#include "imageinput/own_fixtures.hpp"

namespace kromadot::hostile {

namespace {

namespace tx = kromadot::testing;
namespace fx = kromadot::fixtures;

// The expected text for a file that ends too early. It is shared by the formats, so a decoder with
// its own wording for a short file fails these cases.
const std::string truncated = "failed to fill whole buffer";
// The expected text where the size a file claims, or what its data inflates to, goes over the
// memory allowance.
const std::string memory = "Memory limit exceeded";

// The source must not be `out` itself: inserting a vector's own range into it is undefined.
void put(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
// Bits above the low 16 are dropped, so 0x12345 is written as 45 23. put32le relies on the same
// byte order for its two halves.
void put16le(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32le(Bytes& out, std::uint32_t v) {
    put16le(out, v & 0xFFFF);
    put16le(out, v >> 16);
}
// Most significant byte first, as PNG and Farbfeld store numbers: 16 becomes 00 00 00 10.
void put32be(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// Overwrites four bytes and leaves the length of the file alone, so offsets stored elsewhere in it
// stay right. A position past the end throws std::out_of_range.
void set32le(Bytes& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; i++) bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}
// The big-endian counterpart: byte i takes the bits from 24 - 8 * i upwards, so the first byte
// written is the highest.
void set32be(Bytes& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; i++) bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void set16be(Bytes& bytes, std::size_t at, std::uint32_t v) {
    bytes.at(at) = static_cast<std::uint8_t>(v >> 8);
    bytes.at(at + 1) = static_cast<std::uint8_t>(v);
}

// A plain literal stops at its first zero byte when it becomes a string_view. Callers whose bytes
// contain zeros therefore pass the length themselves, as in string_view("II*\0", 4).
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Takes its own copy, so one valid picture can serve both an intact case and a damaged one.
Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// The first `count` bytes of the file.
Bytes head(const Bytes& bytes, std::size_t count) {
    // A count beyond the end gives the whole file instead of reading past it.
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size())));
}

// The first `fraction` of the file.
Bytes cut(const Bytes& bytes, double fraction) {
    // The fraction must lie between 0 and 1, since nothing clamps it. The product is rounded down:
    // 0.7 of 101 bytes keeps 70.
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(bytes.size()) * fraction));
}

// Gives the first match. A missing marker throws, so a fixture encoder that changes its layout
// stops the run instead of having some other bytes patched. Markers should be ASCII, because where
// char is signed a byte of 0x80 or more never compares equal to its uint8_t.
std::size_t find(const Bytes& bytes, std::string_view needle) {
    const auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    if (at == bytes.end()) throw std::runtime_error("hostile: marker not found: " + std::string(needle));
    return static_cast<std::size_t>(at - bytes.begin());
}

// A picture with some structure, so that compressed formats do not shrink it
// to nothing.
Bytes pattern(std::uint32_t width, std::uint32_t height, int channels) {
    Bytes pixels;
    // The first factor is widened before the multiplication, so the product is not computed in 32
    // bits.
    pixels.reserve(std::size_t{width} * height * static_cast<std::size_t>(channels));
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // The sum wraps at 256. For x = 3, y = 0, c = 2 it is 111 + 182 = 293, which is
                // stored as 37.
                pixels.push_back(static_cast<std::uint8_t>(x * 37 + y * 11 + static_cast<std::uint32_t>(c) * 91));
            }
        }
    }
    return pixels;
}

// ---- zlib streams of zeros, compressed a piece at a time ----

Bytes zlib_zeros(std::uint64_t count) {
    // The input is one block of zeros fed again and again, so a stream for gigabytes needs about 1
    // MiB of input memory plus the small output. A count of 0 still makes one pass with Z_FINISH
    // and gives a complete stream of nothing.
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("hostile: deflateInit");
    Bytes zeros(1 << 20, 0);
    Bytes out;
    Bytes buffer(1 << 16);
    std::uint64_t left = count;
    int flush = Z_NO_FLUSH;
    do {
        const auto piece = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        left -= piece;
        // Z_FINISH has to come with the last piece, as it makes deflate write the end of the
        // stream and the checksum. For 2.5 MiB the pieces are 1, 1 and 0.5 MiB, and the third
        // carries it.
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // deflate moves next_in forward as it reads, so it is set back to the start of the zeros
        // for each piece.
        z.next_in = zeros.data();
        z.avail_in = piece;
        // A completely filled output buffer means deflate may hold more, so it is called again
        // until it leaves some room.
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            // avail_out is what deflate left unused, so the bytes before that point are the new
            // ones.
            out.insert(out.end(), buffer.begin(), buffer.end() - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

// ---- PNG by hand ----

void png_chunk(Bytes& out, std::string_view type, const Bytes& data) {
    // The length counts the data alone, while the checksum below covers the type and the data.
    // That is why those two are joined in `body` first. An empty chunk such as IEND gets length 0
    // and a checksum of its four type bytes.
    put32be(out, static_cast<std::uint32_t>(data.size()));
    Bytes body = text(type);
    put(body, data);
    put(out, body);
    put32be(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Signature, IHDR (gray 8 unless told), one IDAT, IEND.
Bytes png_with_idat(std::uint32_t width, std::uint32_t height, const Bytes& idat, std::uint8_t color = 0,
                    std::uint8_t depth = 8) {
    // Nothing compares the size in the header with what `idat` inflates to, and the bomb cases
    // depend on that. Data that fits needs one filter byte before each row: 8192 gray pixels take
    // 8193 bytes.
    Bytes out = tx::png_header_only(width, height, static_cast<tx::PngColor>(color), depth);
    png_chunk(out, "IDAT", idat);
    png_chunk(out, "IEND", {});
    return out;
}

// ---- TIFF by hand (little-endian, one directory) ----

struct TiffField {
    // Fields may be listed in any order, as make_tiff sorts them.
    std::uint16_t tag;
    std::uint16_t type;  // 3 SHORT, 4 LONG
    // How many there are becomes the field's count, and each is stored in two or four bytes
    // according to `type`.
    std::vector<std::uint32_t> values;
};

// Writes the header, `data` right after it, then the directory; fields whose
// values do not fit in four bytes go after the directory. `data` starts at
// offset 8.
constexpr std::uint32_t data_at = 8;

// Offsets are worked out before anything is written, so the order of the writes below must match
// them. With 16 bytes of data and 9 fields the directory starts at 8 + 16 = 24 and the outside
// values at 24 + 2 + 108 + 4 = 138.
Bytes make_tiff(std::vector<TiffField> fields, const Bytes& data) {
    // TIFF wants the directory's entries in ascending order of tag.
    std::sort(fields.begin(), fields.end(), [](const TiffField& a, const TiffField& b) { return a.tag < b.tag; });
    Bytes out = {'I', 'I', 42, 0};
    // TIFF directories start at an even offset, so data of odd length is counted with one byte of
    // padding, which is written below.
    const auto directory = static_cast<std::uint32_t>(data_at + data.size() + (data.size() % 2));
    put32le(out, directory);
    put(out, data);
    if (data.size() % 2 != 0) out.push_back(0);
    // Where the values outside the directory begin: after the two-byte field count, twelve bytes
    // for each field and the four-byte offset of the next directory.
    std::uint32_t extra = directory + 2 + 12 * static_cast<std::uint32_t>(fields.size()) + 4;
    Bytes tail;
    put16le(out, static_cast<std::uint32_t>(fields.size()));
    for (const auto& f : fields) {
        // Type 3 takes two bytes; anything else is written as a four-byte LONG.
        const std::uint32_t size = f.type == 3 ? 2 : 4;
        put16le(out, f.tag);
        put16le(out, f.type);
        // The count is in values, not bytes: 60000 SHORTs are recorded as 60000 although they take
        // 120000 bytes.
        put32le(out, static_cast<std::uint32_t>(f.values.size()));
        Bytes packed;
        for (const auto v : f.values) {
            if (size == 2) {
                put16le(packed, v);
            } else {
                put32le(packed, v);
            }
        }
        // Values of up to four bytes sit in the entry itself, at its start with zeros after them.
        // Two SHORTs fit; three take six bytes and go to the tail.
        if (packed.size() <= 4) {
            packed.resize(4, 0);
            put(out, packed);
        } else {
            // The offset must be taken before the values are appended, while the tail's size still
            // tells where they will begin.
            put32le(out, extra + static_cast<std::uint32_t>(tail.size()));
            put(tail, packed);
        }
    }
    put32le(out, 0);  // no next directory
    put(out, tail);
    return out;
}

// A gray picture of `samples` 8-bit samples per pixel, deflate-compressed,
// every strip (or plane) pointing at the same compressed zeros.
Bytes tiff_shared_strips(std::uint32_t width, std::uint32_t height, std::uint32_t rows_per_strip,
                         std::uint32_t samples, bool separate) {
    // Rounded up, so a last strip with fewer rows still counts.
    const std::uint32_t strips_per_plane = (height + rows_per_strip - 1) / rows_per_strip;
    // With separate planes each sample has strips of its own, which multiplies the list: 65535
    // planes of one strip give 65535 entries. Otherwise a strip holds all samples of its rows.
    const std::uint32_t strips = strips_per_plane * (separate ? samples : 1);
    // What one strip inflates to, in 64 bits. For 64 columns, one row and 60000 interleaved
    // samples that is 3,840,000 bytes.
    const std::uint64_t strip_bytes = std::uint64_t{width} * rows_per_strip * (separate ? 1 : samples);
    const Bytes zeros = zlib_zeros(strip_bytes);
    // The offset and length lists repeat one value for every strip, so the file holds a single
    // stream however much the strips inflate to together. The number of strips and the lengths of
    // both lists have to agree.
    return make_tiff({{256, 4, {width}},
                      {257, 4, {height}},
                      {258, 3, std::vector<std::uint32_t>(samples, 8)},
                      {259, 3, {8}},  // deflate
                      {262, 3, {1}},  // min-is-black
                      {273, 4, std::vector<std::uint32_t>(strips, data_at)},
                      {277, 3, {samples}},
                      {278, 4, {rows_per_strip}},
                      {279, 4, std::vector<std::uint32_t>(strips, static_cast<std::uint32_t>(zeros.size()))},
                      {284, 3, {separate ? 2u : 1u}}},
                     zeros);
}

// An uncompressed gray picture in a single strip that claims 16 bytes, whatever size is asked for.
// A decoder that gets past the size finds next to no pixels.
Bytes tiff_header_only(std::uint32_t width, std::uint32_t height) {
    return make_tiff({{256, 4, {width}},
                      {257, 4, {height}},
                      {258, 3, {8}},
                      {259, 3, {1}},
                      {262, 3, {1}},
                      {273, 4, {data_at}},
                      {277, 3, {1}},
                      {278, 4, {height}},
                      {279, 4, {16}}},
                     Bytes(16, 0));
}

// ---- Patching sizes into files the libraries wrote ----

Bytes small_jpeg(bool progressive = false) {
    // The size and content are fixed, so the cuts by length or fraction fall at the same place for
    // a given encoder.
    return tx::encode_jpeg({.width = 16, .height = 16, .samples = pattern(16, 16, 3), .quality = 80,
                            .progressive = progressive});
}

// Only the frame header changes; the scan still holds the blocks of a 16x16 picture. Sizes are cut
// to 16 bits, so 65535 is the largest that can be asked for.
Bytes jpeg_with_size(std::uint32_t width, std::uint32_t height) {
    Bytes jpeg = small_jpeg();
    // The frame header: baseline, extended or progressive.
    std::size_t sof = 0;
    while (!(jpeg.at(sof) == 0xFF && jpeg.at(sof + 1) >= 0xC0 && jpeg.at(sof + 1) <= 0xC2)) sof++;
    // After the marker come two bytes of length and one of sample precision, so the height is at
    // +5 and the width follows at +7.
    set16be(jpeg, sof + 5, height);
    set16be(jpeg, sof + 7, width);
    return jpeg;
}

// A progressive JPEG whose last scan is repeated `repeats` more times. Each
// repeat is a few bytes, but the decoder visits every block of the picture
// for it.
Bytes jpeg_scan_bomb(std::uint32_t size, int repeats) {
    // One flat gray value compresses to very little, which keeps the scan that is repeated short
    // while the picture still has many blocks.
    Bytes jpeg = tx::encode_jpeg({.width = size, .height = size, .color = tx::JpegColor::gray,
                                  .samples = Bytes(std::size_t{size} * size, 128), .quality = 90,
                                  .progressive = true});
    // Each match overwrites the one before, so the loop ends with the last start-of-scan marker.
    // Inside compressed data a 0xFF byte is followed by a stuffed zero or a restart marker, so the
    // pair is not met there.
    std::size_t last_scan = 0;
    for (std::size_t i = 0; i + 1 < jpeg.size(); i++) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last_scan = i;
    }
    // Relies on the encoder ending the file with that two-byte marker and nothing after it.
    const std::size_t end = jpeg.size() - 2;  // the end-of-image marker
    const Bytes scan(jpeg.begin() + static_cast<std::ptrdiff_t>(last_scan), jpeg.begin() + static_cast<std::ptrdiff_t>(end));
    // The file without its end marker. The copies of the scan have to come before that marker,
    // because a decoder stops there, so it is put back last.
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(end));
    for (int i = 0; i < repeats; i++) put(out, scan);
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

Bytes small_gif() {
    // The palette is four pixels of the pattern, and the indices below cycle through 0 to 3, so
    // each entry is used.
    tx::GifPicture gif{.width = 8, .height = 8, .palette = pattern(4, 1, 3)};
    Bytes indices;
    for (int i = 0; i < 64; i++) indices.push_back(static_cast<std::uint8_t>(i % 4));
    gif.frames.push_back({.width = 8, .height = 8, .indices = indices});
    return tx::encode_gif(gif);
}

// The logical screen and the first frame's place and size.
Bytes gif_with_sizes(std::uint16_t screen_width, std::uint16_t screen_height, std::uint16_t left, std::uint16_t top,
                     std::uint16_t width, std::uint16_t height) {
    // Sizes change but the LZW data remains that of 64 pixels. The screen and the frame are set
    // apart from each other, so a case can make either one huge on its own.
    Bytes gif = small_gif();
    const auto set16le = [&](std::size_t at, std::uint32_t v) {
        gif.at(at) = static_cast<std::uint8_t>(v);
        gif.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
    };
    // The six signature bytes come first, then the width and height of the screen.
    set16le(6, screen_width);
    set16le(8, screen_height);
    // This takes the first byte of value 44, so none may come earlier. The palette has none (its
    // values are 0, 91, 182, 37, 128, 219, 74, 165, 0, 111, 202 and 37), and a screen size written
    // just above must not contain one either.
    const std::size_t frame = find(gif, ",");  // image separator, after the colour table
    set16le(frame + 1, left);
    set16le(frame + 3, top);
    set16le(frame + 5, width);
    set16le(frame + 7, height);
    return gif;
}

Bytes small_webp() { return tx::encode_webp_lossless(8, 8, 4, pattern(8, 8, 4)); }

// A lossless WebP whose header claims another size: 14 bits each, less one.
Bytes webp_with_size(std::uint32_t width, std::uint32_t height) {
    // The compressed pixels stay those of the 8x8 picture; only the size field in front of them is
    // rewritten.
    Bytes webp = small_webp();
    const std::size_t vp8l = find(webp, "VP8L") + 8;  // after the chunk header: 0x2f, then the size bits
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; i++) bits |= std::uint32_t{webp.at(vp8l + 1 + static_cast<std::size_t>(i))} << (8 * i);
    // The top four bits of the word belong to other fields and are kept. A width of 16384 is
    // stored as 16383, the largest 14 bits hold; a width of 0 would wrap to that same value, so
    // this cannot express an empty picture.
    bits = (bits & ~0x0FFF'FFFFu) | ((width - 1) & 0x3FFF) | (((height - 1) & 0x3FFF) << 14);
    set32le(webp, vp8l + 1, bits);
    return webp;
}

// Half-float channels written by the library, where the OpenEXR builders below write 32-bit floats
// by hand.
Bytes small_exr() {
    tx::ExrPicture exr{.width = 4, .height = 4};
    for (const char* name : {"R", "G", "B"}) {
        exr.channels.push_back({.name = name, .half = true, .values = std::vector<float>(16, 0.5f)});
    }
    return tx::encode_exr(exr);
}

// ---- OpenEXR by hand ----

void exr_attribute(Bytes& out, std::string_view name, std::string_view type, const Bytes& value) {
    // Name and type each end in a zero byte, then comes the size of the value alone. For
    // "channels" and "chlist" the two strings take 9 + 7 = 16 bytes before the size, which
    // exr_short_channel_list counts on.
    put(out, text(name));
    out.push_back(0);
    put(out, text(type));
    out.push_back(0);
    put32le(out, static_cast<std::uint32_t>(value.size()));
    put(out, value);
}

// One attribute on its own, to hand to exr_plain.
Bytes exr_attribute(std::string_view name, std::string_view type, const Bytes& value) {
    // An attribute made here goes into a header through the `more` argument, which places it after
    // the standard ones.
    Bytes out;
    exr_attribute(out, name, type, value);
    return out;
}

// A float channel's entry in a channel list.
void exr_float_channel(Bytes& channels, std::string_view name) {
    // An entry is the name, a zero byte and 16 bytes of numbers, so a one-letter channel takes 18
    // bytes.
    put(channels, text(name));
    channels.push_back(0);
    put32le(channels, 2);  // float
    put32le(channels, 0);  // linear flag, reserved
    put32le(channels, 1);  // x sampling
    put32le(channels, 1);  // y sampling
}

// The far corner is inclusive: a picture of width 4 has a max x of 3. Negative corners are passed
// as their two's complement bits.
Bytes exr_box(std::uint32_t min_x, std::uint32_t min_y, std::uint32_t max_x, std::uint32_t max_y) {
    Bytes box;
    for (std::uint32_t v : {min_x, min_y, max_x, max_y}) put32le(box, v);
    return box;
}

// The header of a single-part scan-line file with float channels R, G, B and
// `extra` more, then `more` (further attributes), closed, without the chunk
// table.
Bytes exr_header(std::uint32_t width, std::uint32_t height, std::uint32_t extra, std::uint8_t compression,
                 const Bytes& more = {}) {
    // The bytes after the four of the magic are the version and its flags, little-endian;
    // exr_tiled later changes one of them in the finished header.
    Bytes out = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
    Bytes channels;
    // The format keeps channels sorted by name, hence B, G, R. The added names start with a
    // lower-case x and so sort after the capitals.
    for (const char* name : {"B", "G", "R"}) exr_float_channel(channels, name);
    for (std::uint32_t i = 0; i < extra; ++i) {
        exr_float_channel(channels, "x" + std::to_string(100000 + i));  // same length, so sorted as numbered
    }
    // An empty name closes the channel list, and this byte counts towards the attribute's size:
    // three one-letter channels make 3 * 18 + 1 = 55.
    channels.push_back(0);
    exr_attribute(out, "channels", "chlist", channels);
    exr_attribute(out, "compression", "compression", {compression});
    // Width and height must be at least 1 here, since 0 - 1 would wrap and be stored as a corner
    // of -1.
    const Bytes box = exr_box(0, 0, width - 1, height - 1);
    exr_attribute(out, "dataWindow", "box2i", box);
    exr_attribute(out, "displayWindow", "box2i", box);
    exr_attribute(out, "lineOrder", "lineOrder", {0});
    // The bytes of the float 1.0, least significant first.
    exr_attribute(out, "pixelAspectRatio", "float", {0, 0, 0x80, 0x3f});
    exr_attribute(out, "screenWindowCenter", "v2f", Bytes(8, 0));
    exr_attribute(out, "screenWindowWidth", "float", {0, 0, 0x80, 0x3f});
    put(out, more);
    // An empty attribute name ends the header. The chunk table must start right after it, because
    // callers take the size of this result as the position of the table.
    out.push_back(0);
    return out;
}

// An uncompressed RGB float file of black, one row a chunk, with the
// attribute bytes `more` at the end of its header.
Bytes exr_plain(std::uint32_t width, std::uint32_t height, const Bytes& more = {}) {
    // The table of chunk positions is written first and the chunks after it, so each position has
    // to be computed ahead. At 4x4 a row is 4 * 3 * 4 = 48 bytes, the table 32 and each chunk 56.
    Bytes out = exr_header(width, height, 0, 0, more);
    const std::uint64_t row_bytes = std::uint64_t{width} * 3 * 4;
    // Positions count from the start of the file, so the first is the header plus eight bytes of
    // table for each row.
    std::uint64_t offset = out.size() + std::uint64_t{height} * 8;
    // The position moves on by the chunk's own eight bytes, its row number and size, plus the
    // pixels.
    for (std::uint32_t y = 0; y < height; ++y, offset += 8 + row_bytes) {
        for (int i = 0; i < 8; i++) out.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        // Row number, size, pixels. Within a row the channels follow one another, but as every
        // sample is zero their order does not show.
        put32le(out, y);
        put32le(out, static_cast<std::uint32_t>(row_bytes));
        put(out, Bytes(row_bytes, 0));
    }
    return out;
}

// An uncompressed file whose last chunk says it holds `size` bytes and
// ends there.
Bytes exr_short_last_chunk(std::uint32_t width, std::uint32_t height, std::uint32_t size) {
    // The table and the earlier chunks stay right, because only the end of the file changes.
    Bytes out = exr_plain(width, height);
    const std::size_t row_bytes = std::size_t{width} * 12;
    // The last row is taken off and `size` bytes of it are left. For width 4 and size 20 the file
    // loses 48 - 20 = 28 bytes.
    out.resize(out.size() - row_bytes + size);
    // The size field is the four bytes just before the remaining data, so the chunk is consistent
    // with itself and wrong only for the width of the picture.
    set32le(out, out.size() - size - 4, size);
    return out;
}

// A header whose channel list declares one byte less than its three
// channels take, then a data window of 50331649x1, no other attribute and an
// empty chunk table: read by the declared sizes the header ends early, read
// by the channel list's own layout it describes a different picture.
Bytes exr_short_channel_list() {
    Bytes out = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
    Bytes channels;
    for (const char* name : {"B", "G", "R"}) exr_float_channel(channels, name);
    channels.push_back(0);
    exr_attribute(out, "channels", "chlist", channels);
    // The size field lies after the 8 bytes of magic and version and the 16 of name and type. It
    // is lowered from 55 to 54, while the 55 bytes stay in place.
    set32le(out, 8 + 16, static_cast<std::uint32_t>(channels.size() - 1));
    exr_attribute(out, "compression", "compression", {0});
    exr_attribute(out, "dataWindow", "box2i", exr_box(0, 0, 0x03000300u, 0));
    out.push_back(0);
    put(out, Bytes(8, 0));
    put(out, Bytes(24, 0xf6));
    return out;
}

// A ZIP-compressed (16 rows a chunk) scan-line file whose every chunk holds
// zlib-compressed zeros for all channels: R, G and B are a small picture, the
// `extra` channels make each chunk inflate to width x 16 x (3 + extra) x 4
// bytes, which the library decompresses whole, wanted channels or not.
Bytes exr_channel_bomb(std::uint32_t width, std::uint32_t height, std::uint32_t extra) {
    // Both loops below have to arrive at the same chunk sizes, or the positions in the table would
    // not point at the chunks.
    Bytes out = exr_header(width, height, extra, 3);
    // Rounded up: 40 rows make three chunks, of 16, 16 and 8 rows.
    const std::uint32_t chunks = (height + 15) / 16;
    // 4096 columns with 4000 added channels make a row of 65,585,152 bytes, which needs the 64-bit
    // arithmetic once it is multiplied by 16 rows.
    const std::uint64_t row_bytes = std::uint64_t{width} * (3 + extra) * 4;
    // Compressed once and reused for each chunk of 16 rows, so thousands of chunks cost one
    // compression. A shorter last chunk gets a stream of its own.
    const Bytes full = zlib_zeros(row_bytes * 16);
    std::uint64_t offset = out.size() + std::uint64_t{chunks} * 8;
    for (std::uint32_t c = 0; c < chunks; ++c) {
        const std::uint32_t rows = std::min<std::uint32_t>(16, height - c * 16);
        const std::uint64_t size = rows == 16 ? full.size() : zlib_zeros(row_bytes * rows).size();
        for (int i = 0; i < 8; i++) out.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
        // The size added is the compressed one, as positions refer to the bytes in the file.
        offset += 8 + size;
    }
    for (std::uint32_t c = 0; c < chunks; ++c) {
        const std::uint32_t rows = std::min<std::uint32_t>(16, height - c * 16);
        const Bytes data = rows == 16 ? full : zlib_zeros(row_bytes * rows);
        // A chunk is labelled with its first row, so the labels go 0, 16, 32.
        put32le(out, c * 16);
        put32le(out, static_cast<std::uint32_t>(data.size()));
        put(out, data);
    }
    return out;
}

// An uncompressed tiled RGB float file of black, tiles of tile_w x tile_h
// (one level), every tile's chunk holding the pixels it really covers.
Bytes exr_tiled(std::uint32_t width, std::uint32_t height, std::uint32_t tile_w, std::uint32_t tile_h) {
    Bytes description;
    put32le(description, tile_w);
    put32le(description, tile_h);
    description.push_back(0);  // one level, sizes rounded down
    // exr_header knows nothing of tiles; the description travels as an extra attribute and the
    // flag is patched in afterwards.
    Bytes out = exr_header(width, height, 0, 0, exr_attribute("tiles", "tiledesc", description));
    // The version field starts at byte 4 and is little-endian, so this byte holds bits 8 to 15 and
    // the value sets bit 9.
    out[5] = 2;  // the version field's flag for a tiled single-part file
    // Rounded up so that partly covered tiles count: 8x4 in tiles of 2x3 gives 4 across and 2
    // down.
    const std::uint32_t across = (width + tile_w - 1) / tile_w;
    const std::uint32_t down = (height + tile_h - 1) / tile_h;
    // Tiles at the right and lower edges are clipped to the picture. In that 8x4 example the upper
    // tiles hold 2 * 3 * 12 = 72 bytes and the lower ones 2 * 1 * 12 = 24. Inside this function
    // `tx` is a tile's column, hiding the namespace alias of that name.
    const auto tile_bytes = [&](std::uint32_t tx, std::uint32_t ty) {
        return std::uint64_t{std::min(tile_w, width - tx * tile_w)} * std::min(tile_h, height - ty * tile_h) * 12;
    };
    std::uint64_t offset = out.size() + std::uint64_t{across} * down * 8;
    for (std::uint32_t ty = 0; ty < down; ++ty) {
        for (std::uint32_t tx = 0; tx < across; ++tx) {
            for (int i = 0; i < 8; i++) out.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
            // Before its pixels a tile has 20 bytes: four numbers that place it and its size.
            offset += 20 + tile_bytes(tx, ty);
        }
    }
    for (std::uint32_t ty = 0; ty < down; ++ty) {
        for (std::uint32_t tx = 0; tx < across; ++tx) {
            // Column and row of the tile, then its level in each direction, which is 0 because
            // there is one level. The order of the tiles must be that of the table above.
            for (std::uint32_t v : {tx, ty, 0u, 0u}) put32le(out, v);
            put32le(out, static_cast<std::uint32_t>(tile_bytes(tx, ty)));
            put(out, Bytes(tile_bytes(tx, ty), 0));
        }
    }
    return out;
}

// The data window, as box2i: min x, min y, max x, max y.
Bytes exr_with_window(std::int32_t min_x, std::int32_t min_y, std::int32_t max_x, std::int32_t max_y) {
    // Takes signed corners, so a case can give an empty window or one that spans the whole 32-bit
    // range. The chunks remain those of the 4x4 picture.
    Bytes exr = small_exr();
    // The needle is 11 + 6 = 17 bytes with both zero bytes, so its length is given explicitly. The
    // further 4 skip the attribute's size and land on min x.
    const std::size_t box = find(exr, std::string_view("dataWindow\0box2i\0", 17)) + 17 + 4;
    set32le(exr, box, static_cast<std::uint32_t>(min_x));
    set32le(exr, box + 4, static_cast<std::uint32_t>(min_y));
    set32le(exr, box + 8, static_cast<std::uint32_t>(max_x));
    set32le(exr, box + 12, static_cast<std::uint32_t>(max_y));
    return exr;
}

Bytes small_qoi() { return tx::encode_qoi(8, 8, 4, pattern(8, 8, 4)); }

Bytes qoi_with_size(std::uint32_t width, std::uint32_t height) {
    Bytes qoi = small_qoi();
    // The four bytes of the magic come first, then width and height, both big-endian.
    set32be(qoi, 4, width);
    set32be(qoi, 8, height);
    return qoi;
}

Bytes small_png() { return tx::encode_png({.width = 16, .height = 16, .samples = pattern(16, 16, 3)}); }

Bytes small_tiff() { return tx::encode_tiff({.width = 16, .height = 16, .samples = pattern(16, 16, 3)}); }

// ---- Our own formats ----

Bytes bmp_with_size(std::int32_t width, std::int32_t height, std::uint16_t bpp = 24) {
    // Sixteen bytes of pixels whatever the size, and sizes are signed because BMP allows a
    // negative height.
    return fx::make_bmp({.width = width, .height = height, .bpp = bpp, .pixels = Bytes(16, 0)});
}

Bytes small_bmp() {
    // The same pattern row sixteen times, since bmp_rows is handed the picture as a list of rows.
    return fx::make_bmp({.width = 16, .height = 16, .pixels = fx::bmp_rows(std::vector<Bytes>(16, pattern(16, 1, 3)))});
}

Bytes tga_with_size(std::uint16_t width, std::uint16_t height, std::uint8_t depth = 24) {
    // Thirty bytes are ten pixels of 24 bits, enough for 2x2 but far short of the large sizes.
    return fx::make_tga({.pixel_depth = depth, .width = width, .height = height, .pixels = Bytes(30, 0)});
}

Bytes small_tga() { return fx::make_tga({.width = 16, .height = 16, .pixels = pattern(16, 16, 3)}); }

Bytes dds_with_size(std::uint32_t width, std::uint32_t height) {
    // One DXT1 block covers 4x4 pixels, so any larger picture is short of data.
    return fx::make_dds({.width = width, .height = height, .fourcc = "DXT1",
                         .data = fx::bc1_block(0xF800, 0x001F, 0x1B1B1B1B)});
}

Bytes small_dds() {
    Bytes blocks;
    // A 16x16 picture needs 4 * 4 = 16 blocks. The second colour differs in each, and its largest
    // value, 15 * 99 = 1485, fits 16 bits.
    for (int i = 0; i < 16; i++) put(blocks, fx::bc1_block(0xF800, static_cast<std::uint16_t>(i * 99), 0x1B1B1B1B));
    return fx::make_dds({.width = 16, .height = 16, .fourcc = "DXT1", .data = blocks});
}

Bytes pnm_text(std::string_view header, const Bytes& data = {}) {
    // The header is taken as text, so it can hold numbers that no integer parameter would carry,
    // such as a width of 4294967296.
    Bytes out = text(header);
    put(out, data);
    return out;
}

std::vector<std::uint32_t> widen(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

Bytes small_ppm() { return fx::make_pnm('6', 16, 16, 255, widen(pattern(16, 16, 3))); }

Bytes hdr_with_resolution(std::string_view resolution, const Bytes& data = Bytes(16, 128)) {
    // The resolution line is passed through as it is, so a case chooses the axis order as well as
    // sizes beyond 32 bits. The default data is four pixels of four bytes.
    return fx::make_hdr({"FORMAT=32-bit_rle_rgbe"}, resolution, data);
}

Bytes small_hdr() {
    std::vector<fx::Rgbe> pixels(256, fx::Rgbe{100, 50, 25, 128});
    return fx::make_hdr({"FORMAT=32-bit_rle_rgbe"}, "-Y 16 +X 16", fx::hdr_flat(pixels));
}

Bytes farbfeld_with_size(std::uint32_t width, std::uint32_t height) {
    Bytes out = text("farbfeld");
    put32be(out, width);
    put32be(out, height);
    // Two pixels, each of four 16-bit samples.
    put(out, Bytes(16, 0));
    return out;
}

Bytes small_farbfeld() { return fx::make_farbfeld(16, 16, std::vector<std::uint16_t>(16 * 16 * 4, 1234)); }

Bytes small_ico() {
    // The bitmap inside an icon states twice the height, as its transparency mask follows the
    // colours. The data is 16 * 16 * 3 bytes of colour and 16 mask rows of 16 bits, padded to 4
    // bytes each.
    return fx::make_ico({{.width = 16, .height = 16, .bpp = 24,
                          .data = fx::make_dib({.width = 16, .height = 32,
                                                .pixels = Bytes(16 * 16 * 3 + 16 * 4, 0)})}});
}

// An icon whose directory says 1x1 and whose bitmap says otherwise.
Bytes ico_with_bitmap_size(std::int32_t width, std::int32_t height) {
    // The height given here is the one stored in the bitmap, colours and mask together: a picture
    // of 30000 rows is asked for as 60000.
    return fx::make_ico({{.width = 1, .height = 1, .bpp = 24,
                          .data = fx::make_dib({.width = width, .height = height, .pixels = Bytes(16, 0)})}});
}

// A GIF of one colour whose LZW data packs `width` x `height` pixels into
// a few kilobytes.
Bytes gif_lzw_bomb(std::uint16_t width, std::uint16_t height) {
    tx::GifPicture gif{.width = width, .height = height, .palette = {255, 0, 0, 0, 0, 255}};
    // The encoder gets one index for each pixel, so making this takes width * height bytes here
    // although the file ends up small.
    gif.frames.push_back({.width = width, .height = height,
                          .indices = Bytes(std::size_t{width} * height, 0)});
    return tx::encode_gif(gif);
}

}  // namespace

// The expected text of a case that should succeed. It holds the size alone, so these cases say
// nothing about the colours.
std::string loaded(std::uint32_t width, std::uint32_t height) {
    return "loaded " + std::to_string(width) + "x" + std::to_string(height);
}

// The stream lives in a block of its own so that it is closed, and its buffer written out, before
// the file is grown. Growing it earlier would work on a file whose bytes may not be there yet. An
// existing file of that name is replaced.
void write_hostile(const HostileCase& c, const std::filesystem::path& path) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        if (!out) throw std::runtime_error("hostile: cannot write " + path.string());
    }
    // Growing the file leaves a hole that reads as zeros and takes no disk.
    if (c.zeros_after > 0) std::filesystem::resize_file(path, c.bytes.size() + c.zeros_after);
}

// Everything is built anew on each call, including the larger compressed streams, so a caller does
// better to keep the result than to call again. Each case has its own file name, which lets them
// share one directory; a new case should keep to that.
std::vector<HostileCase> hostile_cases() {
    std::vector<HostileCase> cases;
    // The tail is left at the default of HostileCase.
    const auto add = [&](std::string name, std::string file_name, Bytes bytes, std::string expected) {
        cases.push_back({std::move(name), std::move(file_name), std::move(bytes), std::move(expected)});
    };
    // The same, followed by 600 MB of zeros: more than the whole allowance.
    constexpr std::uint64_t large_tail = 600'000'000;
    // The zeros are only a number here; they come into being when write_hostile grows the file, so
    // a list of these cases stays small in memory.
    const auto add_tail = [&](std::string name, std::string file_name, Bytes bytes, std::string expected) {
        cases.push_back({std::move(name), std::move(file_name), std::move(bytes), std::move(expected), large_tail});
    };

    // ---- Empty files and bare signatures ----
    for (const char* ext : {"png", "jpg", "gif", "webp", "ppm", "tif", "tga", "dds", "bmp", "ico", "hdr", "exr", "ff",
                            "qoi"}) {
        // With no bytes at all, the extension is the one thing that tells these files apart.
        add(std::string("empty ") + ext, std::string("empty.") + ext, {}, truncated);
    }
    add("PNG signature only", "sig.png", text("\x89PNG\r\n\x1a\n"), truncated);
    add("JPEG start marker only", "sig.jpg", {0xFF, 0xD8}, truncated);
    add("GIF signature only", "sig.gif", text("GIF89a"), truncated);
    // Twelve bytes are the RIFF tag, the size and the WEBP tag, without any chunk.
    add("WebP container header only", "sig.webp", head(small_webp(), 12), truncated);
    add("Netpbm magic only", "sig.ppm", text("P6"), truncated);
    // The explicit length keeps the zero byte; as a plain literal this would be three bytes, which
    // is not a complete byte order mark and version.
    add("TIFF byte order mark only", "sig.tif", text(std::string_view("II*\0", 4)), truncated);
    add("TGA header without pixels", "sig.tga", cut(tga_with_size(2, 2), 18.0 / 48.0), truncated);
    add("DDS magic only", "sig.dds", text("DDS "), truncated);
    add("BMP signature only", "sig.bmp", text("BM"), truncated);
    add("ICO directory header only", "sig.ico", {0, 0, 1, 0}, truncated);
    add("Radiance signature only", "sig.hdr", text("#?RADIANCE\n"), truncated);
    add("OpenEXR magic only", "sig.exr", {0x76, 0x2f, 0x31, 0x01}, truncated);
    add("Farbfeld magic only", "sig.ff", text("farbfeld"), truncated);
    add("QOI magic only", "sig.qoi", text("qoif"), truncated);

    // ---- Cut short in the header ----
    add("PNG cut inside IHDR", "header.png", head(small_png(), 20),
        truncated);
    add("JPEG cut inside the tables", "header.jpg", head(small_jpeg(), 40), truncated);
    // Six bytes of signature, two of width and one of the two bytes of height.
    add("GIF cut inside the screen descriptor", "header.gif", head(small_gif(), 9),
        truncated);
    add("WebP cut inside the bitstream header", "header.webp", head(small_webp(), 22),
        truncated);
    add("Netpbm cut after the width", "header.ppm", text("P6 16"), truncated);
    add("TIFF cut inside the directory", "header.tif", head(small_tiff(), 10),
        truncated);
    add("TGA cut inside the header", "header.tga", head(small_tga(), 10), truncated);
    add("DDS cut inside the header", "header.dds", head(small_dds(), 60), truncated);
    // The file header takes 14 bytes, so 10 of the info header are left.
    add("BMP cut inside the info header", "header.bmp", head(small_bmp(), 24),
        truncated);
    // The directory header is 6 bytes and an entry 16, so the cut falls 6 bytes into the first
    // entry.
    add("ICO cut inside the directory", "header.ico", head(small_ico(), 12), truncated);
    add("Radiance cut inside the resolution line", "header.hdr", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2"),
        truncated);
    // The library checks an attribute's size against what it has read and calls
    // the cut a damaged attribute.
    add("OpenEXR cut inside the attributes", "header.exr", head(small_exr(), 40),
        "Format error decoding OpenExr: Attribute 'channels', type 'chlist': Invalid size 55");
    // The width of 16 is complete and the height is missing. The length is given because of the
    // zero bytes.
    add("Farbfeld cut inside the size", "header.ff", text(std::string_view("farbfeld\0\0\0\x10", 12)), truncated);
    add("QOI cut inside the size", "header.qoi", text(std::string_view("qoif\0\0\0\x10", 8)), truncated);

    // ---- Cut short in the pixel data ----
    add("PNG cut in the image data", "data.png", cut(small_png(), 0.7), truncated);
    // The fraction counts the whole file, tables included, so it has to be large enough to get
    // past them; a smaller one would repeat the header cases.
    add("JPEG cut in the scan", "data.jpg", cut(small_jpeg(), 0.8), truncated);
    add("progressive JPEG cut between scans", "data_progressive.jpg", cut(small_jpeg(true), 0.7), truncated);
    add("GIF cut in the LZW data", "data.gif", cut(small_gif(), 0.9), truncated);
    add("WebP cut in the bitstream", "data.webp", cut(small_webp(), 0.7), truncated);
    add("Netpbm cut in the raster", "data.ppm", cut(small_ppm(), 0.5), truncated);
    add("TIFF cut in the strips", "data.tif", cut(small_tiff(), 0.5), truncated);
    add("TGA cut in the pixels", "data.tga", cut(small_tga(), 0.5), truncated);
    add("DDS cut in the blocks", "data.dds", cut(small_dds(), 0.8), truncated);
    add("BMP cut in the rows", "data.bmp", cut(small_bmp(), 0.5), truncated);
    add("ICO cut in the bitmap", "data.ico", cut(small_ico(), 0.5), truncated);
    add("Radiance cut in the scanlines", "data.hdr", cut(small_hdr(), 0.5), truncated);
    add("OpenEXR cut in the chunks", "data.exr", cut(small_exr(), 0.8), truncated);
    add("Farbfeld cut in the pixels", "data.ff", cut(small_farbfeld(), 0.5), truncated);
    add("QOI cut in the chunks", "data.qoi", cut(small_qoi(), 0.5), truncated);

    // ---- Zero width or height ----
    add("PNG of width 0", "zero.png", png_with_idat(0, 4, zlib_zeros(4)), "Format error decoding Png: invalid image width");
    add("JPEG of height 0", "zero.jpg", jpeg_with_size(16, 0), "Format error decoding Jpeg: Empty JPEG image (DNL not supported)");
    // giflib takes an empty screen and frame; the picture has no pixels.
    add("GIF whose screen and frame are empty", "zero.gif", gif_with_sizes(0, 0, 0, 0, 0, 0),
        "Format error decoding Gif: zero width or height");
    // This one is expected to load: a header that claims fewer pixels than the stream holds is no
    // error, and the picture has the size of the header.
    add("WebP whose header shrinks an 8x8 picture to 1x1", "tiny.webp", webp_with_size(1, 1), loaded(1, 1));
    add("Netpbm of width 0", "zero.ppm", pnm_text("P6 0 16 255\n", Bytes(16, 0)),
        "Format error decoding Pnm: zero width or height");
    add("PAM of height 0", "zero.pam", pnm_text("P7\nWIDTH 4\nHEIGHT 0\nDEPTH 3\nMAXVAL 255\nENDHDR\n"),
        "Format error decoding Pnm: zero width or height");
    add("TIFF of width 0", "zero.tif", tiff_header_only(0, 4), "Format error decoding Tiff: Computed scanline size is zero");
    add("TGA of height 0", "zero.tga", tga_with_size(4, 0), "Format error decoding Tga: zero width or height");
    add("DDS of width 0", "zero.dds", dds_with_size(0, 4), "Format error decoding Dds: zero width or height");
    add("BMP of width 0", "zero_width.bmp", bmp_with_size(0, 4), "Format error decoding Bmp: width is not positive");
    add("BMP of height 0", "zero_height.bmp", bmp_with_size(4, 0), "Format error decoding Bmp: zero width or height");
    add("Radiance of height 0", "zero.hdr", hdr_with_resolution("-Y 0 +X 4"),
        "Format error decoding Hdr: zero width or height");
    // As the corners are inclusive, a max x of -1 with a min x of 0 gives a width of -1 - 0 + 1 =
    // 0.
    add("OpenEXR whose data window is empty", "zero.exr", exr_with_window(0, 0, -1, 3),
        "Format error decoding OpenExr: Invalid data window (0, 0 - -1, 3)");
    add("Farbfeld of width 0", "zero.ff", farbfeld_with_size(0, 4), "Format error decoding Farbfeld: zero width or height");
    add("QOI of height 0", "zero.qoi", qoi_with_size(4, 0), "Format error decoding Qoi: zero width or height");

    // ---- Sizes that promise gigabytes: refused before anything is allocated ----
    add("PNG of 100000x100000 RGB", "huge.png", tx::png_header_only(100000, 100000, tx::PngColor::rgb, 8), memory);
    // 65500 is the largest dimension libjpeg accepts, so the refusal comes from the memory
    // allowance and not from the library's own limit.
    add("JPEG of 65500x65500", "huge.jpg", jpeg_with_size(65500, 65500), memory);
    // The frame stays 8x8, so the screen alone has to trigger the refusal.
    add("GIF screen of 65535x65535", "huge.gif", gif_with_sizes(65535, 65535, 0, 0, 8, 8), memory);
    // The reverse: the screen is tiny and the frame reaches to 65535 + 65535 = 131070 in each
    // direction, a sum that no longer fits 16 bits.
    add("GIF frame placed far beyond a small screen", "far_frame.gif", gif_with_sizes(8, 8, 65535, 65535, 65535, 65535),
        memory);
    // The largest size the 14-bit fields can state.
    add("WebP of 16384x16384", "huge.webp", webp_with_size(16384, 16384), memory);
    add("Netpbm of 100000x100000", "huge.ppm", pnm_text("P6 100000 100000 255\n", Bytes(16, 0)), memory);
    add("TIFF of 100000x100000", "huge.tif", tiff_header_only(100000, 100000), memory);
    // The library's own arithmetic check answers before the allowance is consulted, hence another
    // text than for the other huge sizes.
    add("TIFF of 4294967295x4294967295", "wrap.tif", tiff_header_only(0xFFFF'FFFFu, 0xFFFF'FFFFu),
        "Format error decoding Tiff: Integer overflow");
    add("TGA of 65535x65535, 32 bits", "huge.tga", tga_with_size(65535, 65535, 32), memory);
    add("DDS of 4294967295x4294967295", "huge.dds", dds_with_size(0xFFFF'FFFFu, 0xFFFF'FFFFu), memory);
    add("BMP of 100000x100000", "huge.bmp", bmp_with_size(100000, 100000), memory);
    add("ICO entry whose bitmap is 30000x30000", "huge.ico", ico_with_bitmap_size(30000, 60000), memory);
    add("Radiance of 65536x65536", "huge.hdr", hdr_with_resolution("-Y 65536 +X 65536"), memory);
    add("Radiance of 100000000 columns", "columns.hdr", hdr_with_resolution("+X 100000000 -Y 1"), memory);
    add("OpenEXR data window of 100000x100000", "huge.exr", exr_with_window(0, 0, 99999, 99999), memory);
    add("Farbfeld of 4294967295x4294967295", "huge.ff", farbfeld_with_size(0xFFFF'FFFFu, 0xFFFF'FFFFu), memory);
    add("QOI of 100000x100000", "huge.qoi", qoi_with_size(100000, 100000), memory);

    // ---- Numbers that overflow 32 bits, negative sizes ----
    add("BMP of negative width", "negative_width.bmp", bmp_with_size(-16, 4),
        "Format error decoding Bmp: width is not positive");
    // A negative height means rows from top to bottom. The magnitude here is 2^31, which a signed
    // 32-bit number cannot hold, so a plain negation would not give it.
    add("BMP of height INT32_MIN", "int_min_height.bmp", bmp_with_size(1, INT32_MIN), memory);
    add("BMP of width INT32_MAX", "int_max_width.bmp", bmp_with_size(INT32_MAX, 1), memory);
    add("BMP of 65536x65536: the 32-bit pixel count is 0", "wrap.bmp", bmp_with_size(65536, 65536), memory);
    // 0x40000000 pixels of 4 bytes are exactly 2^32 bytes, which is 0 in 32 bits and would pass a
    // size check made in that width.
    add("BMP whose 32-bit row size wraps", "wrap_stride.bmp", bmp_with_size(0x4000'0000, 1, 32), memory);
    add("Netpbm of width 2^32", "wide.pgm", pnm_text("P5 4294967296 1 255\n", Bytes(16, 0)),
        "Format error decoding Pnm: the width is too large");
    add("Netpbm of 65536x65536: the 32-bit pixel count is 0", "wrap.ppm", pnm_text("P6 65536 65536 255\n"), memory);
    add("Netpbm maxval of 2^32", "maxval.pgm", pnm_text("P5 1 1 4294967296\n"),
        "Format error decoding Pnm: the maxval is too large");
    add("PAM of width 99999999999", "wide.pam", pnm_text("P7\nWIDTH 99999999999\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n"),
        "Format error decoding Pnm: bad PAM WIDTH value");
    add("PAM of depth 4294967295", "deep.pam", pnm_text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4294967295\nMAXVAL 255\nENDHDR\n"),
        "The decoder for Pnm does not support the format features PAM depth 4294967295");
    add("Radiance of height 2^32", "tall.hdr", hdr_with_resolution("-Y 4294967296 +X 1"),
        "Format error decoding Hdr: bad resolution line");
    add("DDS of 65536x65536: the 32-bit pixel count is 0", "wrap.dds", dds_with_size(65536, 65536), memory);
    add("Farbfeld of 65536x65536: the 32-bit pixel count is 0", "wrap.ff", farbfeld_with_size(65536, 65536), memory);
    add("QOI of 65536x65536: the 32-bit pixel count is 0", "wrap.qoi", qoi_with_size(65536, 65536), memory);
    // PNG limits both dimensions to 2^31 - 1, so this is one too many.
    add("PNG of width 2^31", "wide.png", tx::png_header_only(0x8000'0000u, 1, tx::PngColor::gray, 8),
        "Format error decoding Png: invalid image width");
    // The width is max - min + 1 = 2^32, which becomes 0 in 32 bits.
    add("OpenEXR data window of 2^32 columns", "wide.exr", exr_with_window(INT32_MIN, 0, INT32_MAX, 0),
        "Format error decoding OpenExr: Invalid data window (-2147483648, 0 - 2147483647, 0)");
    add("OpenEXR data window of 2^32 rows", "tall.exr", exr_with_window(0, INT32_MIN, 0, INT32_MAX),
        "Format error decoding OpenExr: Invalid data window (0, -2147483648 - 0, 2147483647)");
    add("OpenEXR data window of 2^31 columns", "wide31.exr", exr_with_window(0, 0, INT32_MAX, 0),
        "Format error decoding OpenExr: Invalid data window (0, 0 - 2147483647, 0)");

    // ---- Headers whose sizes disagree with the data ----
    add("BMP of 64x64 with two rows of pixels", "short_rows.bmp",
        fx::make_bmp({.width = 64, .height = 64, .pixels = Bytes(2 * 64 * 3, 0)}), truncated);
    add("BMP whose pixel data starts past the end", "far_pixels.bmp",
        [] {
            Bytes bmp = fx::make_bmp({.width = 4, .height = 4, .pixels = Bytes(64, 0)});
            // Offset 10 of the file header holds the position of the pixel data.
            set32le(bmp, 10, 0x7FFF'FFF0u);
            return bmp;
        }(),
        truncated);
    // Expected to load: the file has two colours of four bytes each, and the pixels use just those
    // two, so the claimed count does not matter. Reserving room for the claim would need 16 GiB.
    add("BMP whose palette claims 4294967295 colours", "palette.bmp",
        fx::make_bmp({.width = 4, .height = 1, .bpp = 8, .colors_used = 0xFFFF'FFFFu, .palette = Bytes(8, 0),
                      .pixels = {0, 1, 0, 1}}),
        loaded(4, 1));
    // The data is a single run, four pixels of colour 1, out of about 16.8 million.
    add("BMP run-length data that stops early", "rle_short.bmp",
        fx::make_bmp({.width = 4096, .height = 4096, .bpp = 8, .compression = 1, .palette = Bytes(8, 0),
                      .pixels = {4, 1}}),
        truncated);
    add("TGA of 100x100 with ten pixels", "short.tga", fx::make_tga({.width = 100, .height = 100, .pixels = Bytes(30, 0)}),
        truncated);
    // The packet byte 0xFF stands for a run of 128 pixels, (0xFF & 0x7F) + 1, followed by its one
    // colour.
    add("TGA run-length packets that stop early", "rle_short.tga",
        fx::make_tga({.image_type = 10, .width = 4096, .height = 4096, .pixels = {0xFF, 1, 2, 3}}), truncated);
    // The map claims 65535 entries of 3 bytes, 196605 in all, and the file has 30.
    add("TGA colour map longer than the file", "long_map.tga",
        fx::make_tga({.image_type = 1, .pixel_depth = 8, .width = 2, .height = 2, .colormap_type = 1,
                      .colormap_length = 65535, .colormap_entry_size = 24, .colormap = Bytes(30, 0)}),
        truncated);
    // The picture needs 64 * 64 = 4096 blocks.
    add("DDS of 256x256 with one block", "short.dds", dds_with_size(256, 256), truncated);
    add("Netpbm of 100x100 with ten bytes", "short.ppm", pnm_text("P6 100 100 255\n", Bytes(10, 0)), truncated);
    add("plain Netpbm of 1000x1000 with three numbers", "short_plain.pgm", pnm_text("P2 1000 1000 255\n1 2 3\n"),
        truncated);
    add("Radiance of 100x100 with three pixels", "short.hdr", hdr_with_resolution("-Y 100 +X 100", Bytes(12, 128)),
        truncated);
    add("Farbfeld of 100x100 with two pixels", "short.ff", farbfeld_with_size(100, 100), truncated);
    add("QOI of 100x100 with a few chunks", "short.qoi", qoi_with_size(100, 100), truncated);
    add("ICO entry reaching past the end", "far_entry.ico",
        [] {
            Bytes ico = small_ico();
            // The first entry starts after the 6 bytes of the directory header, and its size field
            // is 8 bytes in.
            set32le(ico, 6 + 8, 0x7FFF'FFFFu);  // the entry's size
            return ico;
        }(),
        truncated);

    // ---- Compression bombs ----
    // 64 MiB of zeros behind a 64x64 header: only the picture's rows are inflated.
    add("PNG zlib bomb behind a small header", "bomb_small.png", png_with_idat(64, 64, zlib_zeros(64ull << 20)),
        loaded(64, 64));
    // 8192x8192 gray from about 64 KiB: a correct picture within the allowance.
    add("PNG zlib bomb behind a large header", "bomb_large.png",
        png_with_idat(8192, 8192, zlib_zeros(8193ull * 8192)), loaded(8192, 8192));
    // 16384 * 8192 pixels of 4 bytes are exactly 512 MiB. The size has to be let through, so that
    // the run fails for lack of data; a limit that refused its own value would give the memory
    // text instead. The data is one filter byte and 65536 bytes of pixels.
    add("PNG at exactly the allowance with data for one row", "bomb_exact.png",
        png_with_idat(16384, 8192, zlib_zeros(16384 * 4 + 1), 6, 8), "Format error decoding Png: IDAT stream too short");
    add("progressive JPEG with its last scan repeated 20000 times", "bomb_scans.jpg", jpeg_scan_bomb(1024, 20000),
        "The decoder for Jpeg does not support the format features more than 500 scans");
    add("GIF LZW bomb: 4000x4000 of one colour", "bomb.gif", gif_lzw_bomb(4000, 4000), loaded(4000, 4000));
    // Each of the 4096 strips inflates to 3,840,000 bytes, which makes about 15.7 GB from one
    // stored stream.
    add("TIFF whose strips of 60000 samples all share one deflate bomb", "bomb_samples.tif",
        tiff_shared_strips(64, 4096, 1, 60000, false), memory);
    // Expected to load, although 65535 planes of 1 MiB come to almost 64 GiB: decoding must not
    // keep them all in memory.
    add("TIFF whose 65535 planes all share one deflate bomb", "bomb_planes.tif",
        tiff_shared_strips(1024, 1024, 1024, 65535, true), loaded(1024, 1024));
    // Shows that the layout written by exr_plain is readable, so the cases below that add to it
    // fail for what they add.
    add("OpenEXR written by hand", "plain.exr", exr_plain(4, 4), loaded(4, 4));
    // Attribute name, empty type name, then a size of 1.6 GB.
    add("OpenEXR attribute of no type declaring 1.6 GB", "attribute.exr",
        exr_plain(4, 4, {'n', 0, 0, 0x00, 0x63, 0x68, 0x61}),
        "Format error decoding OpenExr: Invalid empty string encountered parsing attribute type for attribute 'n'");
    // A row of four pixels needs 48 bytes and the last chunk gives 20.
    add("OpenEXR whose last uncompressed chunk is shorter than its row", "short_chunk.exr",
        exr_short_last_chunk(4, 4, 20), "Format error decoding OpenExr: a chunk is shorter than its pixels");
    add("OpenEXR whose channel list is one byte longer than it says", "short_list.exr", exr_short_channel_list(),
        "Format error decoding OpenExr: attribute 'channels' of type 'chlist' has the wrong size 54");
    // One byte more than the four 32-bit corners take.
    add("OpenEXR with a box2i of 17 bytes", "box17.exr",
        exr_plain(4, 4, exr_attribute("extraBox", "box2i", Bytes(17, 0))),
        "Format error decoding OpenExr: Attribute 'extraBox': Invalid size 17 (exp 'box2i' size 4 * 4 (16))");
    // The length is little-endian: 0x7f000000 is 2130706432, with a single character following.
    add("OpenEXR string list whose string claims 2 GB", "strings.exr",
        exr_plain(4, 4, exr_attribute("names", "stringvector", {0, 0, 0, 0x7f, 'a'})),
        "Format error decoding OpenExr: Attribute 'names': Invalid size (2130706432) encountered parsing string vector");
    add("OpenEXR giving its data window twice, the second larger", "window_twice.exr",
        [] {
            // 64x64 rows of data; the first window says 4x4, the second 64x64.
            Bytes exr = exr_plain(64, 64, exr_attribute("dataWindow", "box2i", exr_box(0, 0, 63, 63)));
            // The search stops at the first window, the one exr_header wrote; the second was added
            // at the end of the header and keeps its 64x64.
            const std::size_t first = find(exr, std::string_view("dataWindow\0box2i\0", 17)) + 17 + 4;
            // Inclusive corners again: 3 makes the first window four columns wide, and the next
            // line does the same for the rows.
            set32le(exr, first + 8, 3);
            set32le(exr, first + 12, 3);
            return exr;
        }(),
        "Format error decoding OpenExr: Duplicate copy of required attribute 'dataWindow' encountered");
    add("OpenEXR with an ID manifest", "manifest.exr",
        exr_plain(4, 4, exr_attribute("manifest", "idmanifest", Bytes(12, 0))),
        "The decoder for OpenExr does not support the format features idmanifest attributes");
    // The rows split into chunks of 16, 16 and 8, so this also covers a chunk that is not full.
    add("OpenEXR of 64x40 with 10 more channels, compressed by hand", "channels.exr", exr_channel_bomb(64, 40, 10),
        loaded(64, 40));
    // Neither the rows nor the tiles come out even, so the lower tiles are clipped to one row.
    add("OpenEXR of 8x4 in tiles of 2x3, written by hand", "tiled.exr", exr_tiled(8, 4, 2, 3), loaded(8, 4));
    // The library converts tiles to rows through a buffer of the picture's
    // width by a tile's height, here 4096 x 65536 floats for each channel.
    add("OpenEXR of 4096x1 in tiles of 1x65536", "tall_tiles.exr", exr_tiled(4096, 1, 1, 65536), memory);
    // Here a single chunk is too large by itself: 16 rows of 65,585,152 bytes.
    add("OpenEXR of 4096x16 whose 4000 more channels inflate to 1 GiB in one chunk", "bomb_chunk.exr",
        exr_channel_bomb(4096, 16, 4000), memory);
    // The opposite case: each chunk inflates to about 4 MB, which is harmless, and only the sum
    // over 6250 chunks is over the allowance.
    add("OpenEXR of 64x100000 whose 1000 more channels inflate to 24 GiB in all", "bomb_total.exr",
        exr_channel_bomb(64, 100000, 1000), memory);

    // ---- Small pictures in files larger than the allowance ----
    // What follows the picture is never read, so it costs no memory; and a
    // damaged header is reported as such, whatever the file's size.
    const Bytes jpeg1 = tx::encode_jpeg({.width = 1, .height = 1, .samples = {200, 10, 10}, .quality = 95});
    const Bytes webp1 = tx::encode_webp_lossless(1, 1, 3, {200, 10, 10});
    const Bytes exr1 = exr_plain(1, 1);
    const Bytes qoi1 = tx::encode_qoi(1, 1, 3, {200, 10, 10});
    const Bytes png1 = tx::encode_png({.width = 1, .height = 1, .color = tx::PngColor::rgb, .samples = {200, 10, 10}});
    // The entry holds a complete PNG file instead of a bitmap, so the icon and the picture inside
    // it each have a header.
    const Bytes ico1 = fx::make_ico({{.width = 1, .height = 1, .bpp = 32, .data = png1}});
    add_tail("JPEG of 1x1, then 600 MB", "tail.jpg", jpeg1, loaded(1, 1));
    add_tail("WebP of 1x1, then 600 MB", "tail.webp", webp1, loaded(1, 1));
    add_tail("OpenEXR of 1x1, then 600 MB", "tail.exr", exr1, loaded(1, 1));
    add_tail("QOI of 1x1, then 600 MB", "tail.qoi", qoi1, loaded(1, 1));
    add_tail("ICO of a 1x1 PNG, then 600 MB", "tail.ico", ico1, loaded(1, 1));
    add_tail("ICO entry of 600 MB holding a 1x1 PNG", "tail_entry.ico",
             [&] {
                 Bytes ico = ico1;
                 // The entry now claims the PNG and all the zeros after it, unlike the case above,
                 // where it ends with the PNG. Reading an entry whole by its stated size would go
                 // over the allowance.
                 set32le(ico, 6 + 8, static_cast<std::uint32_t>(png1.size() + large_tail));  // the entry's size
                 return ico;
             }(),
             loaded(1, 1));
    // The damaged cases change one byte of a picture that loads above, and the expected text comes
    // from the header check. A reader that took in the whole file first would run into the
    // allowance and report that instead.
    add_tail("JPEG of a bad start marker, then 600 MB", "tail_broken.jpg", with_byte(jpeg1, 0, 0),
             "Format error decoding Jpeg: Not a JPEG file: starts with 0x00 0xd8");
    add_tail("WebP of a bad container signature, then 600 MB", "tail_broken.webp", with_byte(webp1, 0, 'X'),
             "Format error decoding WebP: invalid bitstream");
    // The magic is stored little-endian, so the changed first byte shows as the last two digits of
    // 0x01312F00.
    add_tail("OpenEXR of a bad magic number, then 600 MB", "tail_broken.exr", with_byte(exr1, 0, 0),
             "Format error decoding OpenExr: File is not an OpenEXR file: magic 0x01312F00 (20000512) flags 0x00000002");
    add_tail("QOI of a bad magic, then 600 MB", "tail_broken.qoi", with_byte(qoi1, 0, 'x'),
             "Format error decoding Qoi: invalid magic");
    add_tail("ICO of a bad directory type, then 600 MB", "tail_broken.ico", with_byte(ico1, 2, 9),
             "Format error decoding Ico: not an icon file");
    return cases;
}

}  // namespace kromadot::hostile
