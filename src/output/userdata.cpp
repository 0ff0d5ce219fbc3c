// The userdata text: userdata("u8", W, H, "<digits>"), one group of
// lower-case hex digits per pixel, rows from the top, pixels from the left.
// A group is the pixel's palette index, at least two digits, longer for
// indices of 256 and up (never cut).
//
// The index of a pixel is, by definition, the first palette entry with the
// smallest squared RGB distance (signed 32-bit, wrapping). Pictures run to
// 12 megapixels and more, so the common case - a pixel that holds exactly a
// palette colour, which is every pixel the dithering leaves - is answered
// from a small hash table of the palette's colours instead of a scan; see
// ExactColors for why that gives the very same index.
// Kept as it is: doc/contract.md, 'The userdata text'.
#include "output/userdata.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/fatal.hpp"
#include "common/processor.hpp"
#include "output/userdata_blocks.hpp"

namespace kromadot {

namespace {

constexpr std::string_view opening = "userdata(\"u8\", ";
constexpr std::string_view closing = "\")";

// "00" .. "ff", two characters per byte value.
constexpr std::array<char, 512> hex_pairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (std::size_t i = 0; i < 256; ++i) {
        pairs[2 * i] = digits[i >> 4];
        pairs[2 * i + 1] = digits[i & 15];
    }
    return pairs;
}();

std::uint32_t pack_rgb(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
}

// The first three of four bytes read as one number (in memory order) as
// pack_rgb gives them.
std::uint32_t bytes_to_rgb(std::uint32_t bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap32(bytes) >> 8;
    } else {
        return bytes >> 8;
    }
}

// Squared RGB distance in signed 32-bit arithmetic with wrap-around. The sum
// is formed unsigned (defined to wrap) and then read as signed, which is the
// same value the wrapping signed arithmetic gives.
std::int32_t distance(std::uint32_t rgb, const PaletteColor& p) {
    const std::uint32_t dr = (rgb >> 16) - static_cast<std::uint32_t>(p.r);
    const std::uint32_t dg = ((rgb >> 8) & 0xFF) - static_cast<std::uint32_t>(p.g);
    const std::uint32_t db = (rgb & 0xFF) - static_cast<std::uint32_t>(p.b);
    return static_cast<std::int32_t>(dr * dr + dg * dg + db * db);
}

// The reference search: linear, from entry 0, a later entry wins only when
// it is strictly nearer. The palette is not empty.
std::uint64_t scan_palette(std::span<const PaletteColor> palette, std::uint32_t rgb) {
    std::uint64_t best = 0;
    std::int32_t best_distance = distance(rgb, palette[0]);
    for (std::size_t i = 1; i < palette.size(); ++i) {
        const std::int32_t d = distance(rgb, palette[i]);
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return best;
}

// Palette colour -> index of its first entry. Only built when every entry
// lies in 0-255: then no distance can wrap, every distance is >= 0 and it is
// 0 exactly for an equal colour, so for a pixel equal to some entry the scan
// ends on the first equal entry - the index stored here. Pixels not in the
// table go to the scan.
//
// The table is open addressing with linear probing, and its multiplier is
// chosen so that, where that can be found quickly, no two palette colours
// share a first slot: then every palette colour is found at its first probe,
// which the processor soon learns to predict. Any multiplier gives the same
// indices; only the speed differs.
struct ExactColors {
    static constexpr std::uint32_t empty_slot = 0xFFFFFFFF;  // no 24-bit colour has this key
    std::vector<std::uint32_t> keys;
    std::vector<std::uint64_t> indices;
    // Per slot, the two digits of its index, while every index is below 256
    // (else empty): the text of a pixel found at its first probe. Two more
    // bytes follow the last slot's, for first_probe_blocks.
    std::vector<char> digits;
    bool blocks = false;  // first_probe_blocks writes the digits where it can
    std::uint32_t multiplier = 0x9E3779B1u;  // Fibonacci hashing: spreads near colours
    std::uint32_t shift = 32;
};

bool all_entries_are_bytes(std::span<const PaletteColor> palette) {
    for (const PaletteColor& p : palette) {
        if (p.r < 0 || p.r > 255 || p.g < 0 || p.g > 255 || p.b < 0 || p.b > 255) return false;
    }
    return true;
}

std::uint32_t slot_of(const ExactColors& table, std::uint32_t key) { return (key * table.multiplier) >> table.shift; }

std::uint32_t key_of(const PaletteColor& c) {
    return (static_cast<std::uint32_t>(c.r) << 16) | (static_cast<std::uint32_t>(c.g) << 8) |
           static_cast<std::uint32_t>(c.b);
}

// Whether no two of the palette's distinct colours share a first slot.
bool first_slots_are_distinct(const ExactColors& table, std::span<const PaletteColor> palette) {
    std::vector<std::uint32_t> owner(std::size_t{1} << (32 - table.shift), ExactColors::empty_slot);
    for (const PaletteColor& p : palette) {
        const std::uint32_t key = key_of(p);
        std::uint32_t& o = owner[slot_of(table, key)];
        if (o != ExactColors::empty_slot && o != key) return false;
        o = key;
    }
    return true;
}

// Looks for a multiplier with distinct first slots in tables of up to eight
// times the smallest size; keeps the Fibonacci one at the smallest size if
// there is none. Small palettes (the built-in one has 32 colours) find one
// at once; large ones rarely do and do not need to.
void choose_multiplier(ExactColors& table, std::span<const PaletteColor> palette) {
    const std::uint32_t smallest_shift = table.shift;
    if (palette.size() <= 1024) {
        std::uint32_t candidate = 0x9E3779B1u;
        for (std::uint32_t extra_bits = 0; extra_bits <= 3 && smallest_shift - extra_bits >= 7; ++extra_bits) {
            table.shift = smallest_shift - extra_bits;
            for (int attempt = 0; attempt < 64; ++attempt) {
                table.multiplier = candidate;
                if (first_slots_are_distinct(table, palette)) return;
                candidate = (candidate * 1664525u + 1013904223u) | 1u;  // odd, so every key moves
            }
        }
    }
    table.multiplier = 0x9E3779B1u;
    table.shift = smallest_shift;
}

ExactColors build_exact_colors(std::span<const PaletteColor> palette) {
    ExactColors table;
    if (!all_entries_are_bytes(palette)) return table;
    // At most half full, so probe chains stay short.
    std::uint32_t bits = 6;
    while (bits < 25 && (std::uint64_t{1} << bits) < 2 * std::uint64_t{palette.size()}) ++bits;
    table.shift = 32 - bits;
    choose_multiplier(table, palette);
    table.keys.assign(std::size_t{1} << (32 - table.shift), ExactColors::empty_slot);
    table.indices.assign(table.keys.size(), 0);
    const auto mask = static_cast<std::uint32_t>(table.keys.size() - 1);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const std::uint32_t key = key_of(palette[i]);
        std::uint32_t slot = slot_of(table, key);
        while (table.keys[slot] != ExactColors::empty_slot && table.keys[slot] != key) slot = (slot + 1) & mask;
        if (table.keys[slot] == key) continue;  // a later duplicate: the first entry keeps the colour
        table.keys[slot] = key;
        table.indices[slot] = i;
    }
    if (palette.size() <= 256) {
        table.digits.resize(2 * table.keys.size() + 2);
        for (std::size_t slot = 0; slot < table.keys.size(); ++slot) {
            std::memcpy(&table.digits[2 * slot], &hex_pairs[2 * table.indices[slot]], 2);
        }
        table.blocks = processor_features().avx2;
    }
    return table;
}

struct IndexFinder {
    std::span<const PaletteColor> palette;
    ExactColors exact;

    std::uint64_t operator()(std::uint32_t rgb) const {
        if (palette.size() == 1) return 0;  // no distance is computed at all
        if (!exact.keys.empty()) {
            const std::uint32_t mask = static_cast<std::uint32_t>(exact.keys.size() - 1);
            for (std::uint32_t slot = slot_of(exact, rgb);; slot = (slot + 1) & mask) {
                if (exact.keys[slot] == rgb) return exact.indices[slot];
                if (exact.keys[slot] == ExactColors::empty_slot) break;
            }
        }
        return scan_palette(palette, rgb);
    }
};

std::size_t hex_digit_count(std::uint64_t index) {
    std::size_t n = 2;
    while (n < 16 && (index >> (4 * n)) != 0) ++n;
    return n;
}

char* write_group(char* out, std::uint64_t index) {
    if (index < 256) {
        std::memcpy(out, &hex_pairs[2 * index], 2);
        return out + 2;
    }
    const std::size_t n = hex_digit_count(index);
    for (std::size_t k = n; k-- > 0;) {
        *out++ = "0123456789abcdef"[(index >> (4 * k)) & 15];
    }
    return out;
}

// The groups of `count` pixels from `p`. Every pixel the dithering leaves
// holds a palette colour, and with the built-in palette each colour is found
// at its first probe; that case is written straight from the table's
// digits, every other pixel by the general search.
char* write_groups(const IndexFinder& find_index, const std::uint8_t* p, std::uint32_t count, char* out) {
    const ExactColors& exact = find_index.exact;
    if (exact.digits.empty()) {
        for (; count > 0; --count, p += 3) out = write_group(out, find_index(pack_rgb(p)));
        return out;
    }
    // Held in locals: the stores through `out` could otherwise change them,
    // as far as the compiler knows, and it would load them again per pixel.
    const std::uint32_t* const keys = exact.keys.data();
    const char* const digits = exact.digits.data();
    const std::uint32_t multiplier = exact.multiplier;
    const std::uint32_t shift = exact.shift;
    const auto one = [&](std::uint32_t rgb) {
        const std::uint32_t slot = (rgb * multiplier) >> shift;
        if (keys[slot] == rgb) [[likely]] {
            std::memcpy(out, digits + 2 * std::size_t{slot}, 2);
            out += 2;
        } else {
            out = write_group(out, find_index(rgb));
        }
    };
    // Eight at a time where the processor can; a block with a pixel that the
    // first probe does not find is written pixel by pixel.
    const FirstProbeTable blocks{keys, digits, multiplier, shift};
    while (exact.blocks && count >= first_probe_block_reach) {
        const auto done = static_cast<std::uint32_t>(first_probe_blocks(blocks, p, count, out));
        p += 3 * std::size_t{done};
        out += 2 * std::size_t{done};
        count -= done;
        if (count < first_probe_block_reach) break;
        for (std::uint32_t k = 0; k < 8; ++k, --count, p += 3) {
            std::uint32_t bytes;
            std::memcpy(&bytes, p, 4);
            one(bytes_to_rgb(bytes));
        }
    }
    if (count == 0) return out;
    // Four bytes are read at a time, the fourth being the next pixel's red:
    // every pixel but the last, which may end the buffer.
    for (; count > 1; --count, p += 3) {
        std::uint32_t bytes;
        std::memcpy(&bytes, p, 4);
        one(bytes_to_rgb(bytes));
    }
    one(pack_rgb(p));
    return out;
}

std::size_t checked_add(std::size_t a, std::size_t b) {
    if (b > std::numeric_limits<std::size_t>::max() - a) fatal("the userdata text is too large for memory");
    return a + b;
}

std::size_t checked_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) fatal("the userdata text is too large for memory");
    return static_cast<std::size_t>(a * b);
}

// Every pixel (x, y) with x < width, y < height must lie inside the result
// raster (its own width is the row stride) and inside its byte buffer. The
// first pixel is checked before the palette, the rest after it, which is
// the order a pixel-by-pixel walk would meet these faults in.
void check_first_pixel(const RgbRaster& raster) {
    if (raster.width == 0 || raster.height == 0 || raster.bytes.size() < 3) {
        fatal("pixel (0, 0) lies outside the result raster");
    }
}

void check_all_pixels(const RgbRaster& raster, std::uint32_t width, std::uint32_t height) {
    if (width > raster.width || height > raster.height) {
        fatal("the picture (" + std::to_string(width) + " x " + std::to_string(height) +
              ") is larger than its result raster (" + std::to_string(raster.width) + " x " +
              std::to_string(raster.height) + ")");
    }
    // Last byte read: ((height - 1) * stride + width) * 3 - 1; fits 64 bits before the * 3.
    const std::uint64_t last_pixel_end = std::uint64_t{height - 1} * raster.width + width;
    if (last_pixel_end > raster.bytes.size() / 3) {
        fatal("the result raster's buffer is too short for its pixels");
    }
}

// What writing the text needs, after every check on the job has passed.
struct UserdataPlan {
    std::string head;  // userdata("u8", W, H, "
    IndexFinder find_index;
    bool has_pixels = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* bytes = nullptr;
    std::size_t row_stride = 0;
    // The longest group a pixel can give: two digits while every index is
    // below 256, else up to sixteen.
    std::size_t longest_group = 2;
};

// `result` is the raster the result rows are (or will be) in.
UserdataPlan plan_userdata(const ConversionJob& job, const RgbRaster& result) {
    UserdataPlan plan;
    plan.width = job.width;
    plan.height = job.height;
    plan.head = std::string(opening) + std::to_string(plan.width) + ", " + std::to_string(plan.height) + ", \"";
    plan.has_pixels = plan.width != 0 && plan.height != 0;
    plan.find_index.palette = job.palette;
    if (plan.has_pixels) {
        check_first_pixel(result);
        if (job.palette.empty()) fatal("the palette is empty; no pixel can be given an index");
        check_all_pixels(result, plan.width, plan.height);
        if (job.palette.size() > 1) plan.find_index.exact = build_exact_colors(job.palette);
    }
    plan.bytes = result.bytes.data();
    plan.row_stride = std::size_t{result.width} * 3;
    plan.longest_group = job.palette.size() <= 256 ? 2 : 16;
    return plan;
}

// The pieces handed to the sink: large enough that handing one on costs
// little, small enough to stay in the processor's cache.
constexpr std::size_t piece_size = 64 * 1024;

}  // namespace

struct UserdataWriter {
    UserdataPlan plan;
    std::vector<PaletteColor> palette;  // what plan.find_index looks at
    std::unique_ptr<char[]> piece;
    char* out = nullptr;
    bool head_written = false;
    std::uint32_t next_row = 0;
    bool stopped = false;  // the sink refused a piece, or the text is complete
};

void UserdataWriterDeleter::operator()(UserdataWriter* writer) const { delete writer; }

UserdataWriting begin_userdata(const ConversionJob& job, const RgbRaster& result) {
    UserdataWriting writer(new UserdataWriter);
    writer->palette = job.palette;
    writer->plan = plan_userdata(job, result);
    writer->plan.find_index.palette = writer->palette;
    writer->piece.reset(new char[piece_size]);
    writer->out = writer->piece.get();
    return writer;
}

void continue_userdata(UserdataWriter& writer, const TextSink& sink, std::uint32_t rows) {
    if (writer.stopped) return;
    if (!writer.head_written) {
        writer.head_written = true;
        if (!sink(writer.plan.head)) {
            writer.stopped = true;
            return;
        }
    }
    const UserdataPlan& plan = writer.plan;
    if (!plan.has_pixels) return;
    rows = std::min(rows, plan.height);
    char* const piece = writer.piece.get();
    char* const piece_end = piece + piece_size;
    char* out = writer.out;
    for (std::uint32_t y = writer.next_row; y < rows; ++y) {
        const std::uint8_t* p = plan.bytes + y * plan.row_stride;
        std::uint32_t x = 0;
        while (x < plan.width) {
            std::size_t room = static_cast<std::size_t>(piece_end - out) / plan.longest_group;
            if (room == 0) {
                if (!sink({piece, static_cast<std::size_t>(out - piece)})) {
                    writer.stopped = true;
                    return;
                }
                out = piece;
                room = piece_size / plan.longest_group;
            }
            const std::uint32_t stop = x + static_cast<std::uint32_t>(std::min<std::size_t>(room, plan.width - x));
            out = write_groups(plan.find_index, p, stop - x, out);
            p += 3 * std::size_t{stop - x};
            x = stop;
        }
    }
    writer.out = out;
    writer.next_row = std::max(writer.next_row, rows);
}

void end_userdata(UserdataWriter& writer, const TextSink& sink) {
    continue_userdata(writer, sink, writer.plan.height);
    if (writer.stopped) return;
    writer.stopped = true;  // nothing more goes out after the closing
    char* const piece = writer.piece.get();
    if (writer.out != piece && !sink({piece, static_cast<std::size_t>(writer.out - piece)})) return;
    sink(closing);
}

std::size_t userdata_size_hint(const UserdataWriter& writer) {
    const UserdataPlan& plan = writer.plan;
    if (plan.longest_group != 2) return 0;
    const std::uint64_t digits = plan.has_pixels ? 2 * std::uint64_t{plan.width} * plan.height : 0;
    return checked_add(checked_add(plan.head.size(), checked_mul(1, digits)), closing.size());
}

std::size_t userdata_text_size(const ConversionJob& job) {
    const UserdataPlan plan = plan_userdata(job, job.result);
    std::size_t digit_count = 0;
    if (plan.has_pixels) {
        if (plan.longest_group == 2) {
            digit_count = checked_mul(2, std::uint64_t{plan.width} * plan.height);  // every group is two digits
        } else {
            // Groups differ in length: count them.
            for (std::uint32_t y = 0; y < plan.height; ++y) {
                const std::uint8_t* p = plan.bytes + y * plan.row_stride;
                for (std::uint32_t x = 0; x < plan.width; ++x, p += 3) {
                    digit_count = checked_add(digit_count, hex_digit_count(plan.find_index(pack_rgb(p))));
                }
            }
        }
    }
    return checked_add(checked_add(plan.head.size(), digit_count), closing.size());
}

void write_userdata_text(const ConversionJob& job, const TextSink& sink) {
    const UserdataWriting writer = begin_userdata(job, job.result);
    end_userdata(*writer, sink);
}

std::string userdata_text(const ConversionJob& job) {
    std::string text;
    text.reserve(userdata_text_size(job));
    write_userdata_text(job, [&text](std::string_view piece) {
        text.append(piece);
        return true;
    });
    return text;
}

}  // namespace kromadot
