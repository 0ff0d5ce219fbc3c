/*
 * Builds small TGA files in memory and states what decoding each must give: samples for the good
 * ones, an error kind and often a message for the damaged ones. The helpers fill a TgaLayout,
 * cases adjust single fields of it, and make_tga turns it into file bytes. Nothing here makes
 * header and pixels agree, which is what lets the refusal cases contradict themselves.
 * tga_good_cases stands outside the unnamed namespaces because another source file has to link to
 * it, while the refusals are run here against decode_tga.
 */
#include <gtest/gtest.h>

#include "imageinput/own_decoder_cases.hpp"

namespace kromadot::fixtures {
namespace {

// An uncompressed picture of type 2. The pixels go in exactly as given, in stored order, and are
// not measured against width, height and depth: "gigabytes promised" passes 65535 by 65535 with
// four bytes. In the descriptor, 0x20 means top row first, 0x10 right to left, and the low four
// bits count the alpha bits, so 0x28 is top-down with eight of them.
TgaLayout true_colour(std::uint16_t width, std::uint16_t height, std::uint8_t depth, std::uint8_t descriptor,
                    Bytes pixels) {
    TgaLayout layout;
    layout.image_type = 2;
    layout.width = width;
    layout.height = height;
    layout.pixel_depth = depth;
    layout.descriptor = descriptor;
    layout.pixels = std::move(pixels);
    return layout;
}

// A colour-mapped picture with one byte per index. Indices count from `first`, not from zero: with
// first 2 and a map of two entries, index 2 is the first entry and 3 the second. The descriptor is
// left as TgaLayout has it, so a case that needs alpha bits sets it afterwards.
TgaLayout mapped(std::uint8_t entry_size, std::uint16_t first, Bytes map, Bytes indices, std::uint16_t width,
               std::uint16_t height) {
    TgaLayout layout;
    layout.image_type = 1;
    layout.colormap_type = 1;
    layout.colormap_first = first;
    layout.colormap_entry_size = entry_size;
    // Entry bits are rounded up to whole bytes: six bytes of 24-bit entries give 6 / 3 = 2
    // entries. An entry size of 0 would divide by zero. This has to come before the map is moved
    // from on the next line.
    layout.colormap_length = static_cast<std::uint16_t>(map.size() / ((entry_size + 7u) / 8u));
    layout.colormap = std::move(map);
    layout.pixel_depth = 8;
    layout.width = width;
    layout.height = height;
    layout.pixels = std::move(indices);
    return layout;
}

// Takes an uncompressed layout and returns its run-length twin; a second pass would encode the
// packets as if they were pixels. bytes_per_pixel is the size as stored, so it is 1 for a
// colour-mapped picture, whose runs are of indices, not colours.
TgaLayout run_length(TgaLayout layout, std::size_t bytes_per_pixel) {
    // Bit 8 marks the run-length form of each type: 1 becomes 9, 2 becomes 10, 3 becomes 11.
    layout.image_type = static_cast<std::uint8_t>(layout.image_type | 8);
    layout.pixels = tga_rle(layout.pixels, bytes_per_pixel);
    return layout;
}

// Descriptor 0 means bottom row first, so the 16-bit case stored as 50, 255, 60, 0 in two rows
// comes out as 60, 0, 50, 255. It also declares no alpha bits, yet the second byte is expected as
// alpha, unlike in 32-bit colour.
TgaLayout grey(std::uint8_t depth, std::uint16_t width, std::uint16_t height, Bytes pixels) {
    TgaLayout layout = true_colour(width, height, depth, 0, std::move(pixels));
    layout.image_type = 3;
    return layout;
}

// Stored bottom row first: blue, green, red per pixel.
const Bytes bgr_2x2 = {1, 2, 3, 4, 5, 6, /* top row: */ 7, 8, 9, 10, 11, 12};

}  // namespace

// The files that decode, for the table tests of own_decoder_tables_test.cpp.
std::vector<GoodCase> tga_good_cases() {
    TgaLayout with_id = true_colour(1, 1, 24, 0, {30, 20, 10});
    with_id.image_id = {'h', 'e', 'l', 'l', 'o'};
    // Still type 2, so the map must be stepped over: 2 entries of 3 bytes. Its values differ from
    // the pixel's, so a decoder that took the map for pixels would give 1, 1, 1 and not 10, 20,
    // 30.
    TgaLayout with_unused_map = true_colour(1, 1, 24, 0, {30, 20, 10});
    with_unused_map.colormap_type = 1;
    with_unused_map.colormap_entry_size = 24;
    with_unused_map.colormap_length = 2;
    with_unused_map.colormap = {1, 1, 1, 2, 2, 2};
    TgaLayout with_footer = true_colour(1, 1, 24, 0, {30, 20, 10});
    // The length is spelled out because the text begins with zero bytes, at which a string made
    // from the bare literal would end. 8 zeros, 16 letters and hyphen, a full stop and a last zero
    // make 26.
    const std::string footer("\0\0\0\0\0\0\0\0TRUEVISION-XFILE.\0", 26);
    with_footer.pixels.insert(with_footer.pixels.end(), footer.begin(), footer.end());
    // Runs that go on from one row into the next.
    const Bytes runs = {9, 9, 9, 9, 9, 9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 4, 5, 6};

    // Expected samples are top row first, left to right, red before blue, whatever the stored
    // order. Five-bit channels are stretched to the full range: 0x4210 holds 16 in each, which
    // becomes 132, not 128.
    return {
        {"24-bit bottom-up", make_tga(true_colour(2, 2, 24, 0x00, bgr_2x2)), 2, 2, SampleFormat::rgb8,
         {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
        {"24-bit top-down", make_tga(true_colour(2, 2, 24, 0x20, bgr_2x2)), 2, 2, SampleFormat::rgb8,
         {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
        {"24-bit top-down right-to-left", make_tga(true_colour(2, 2, 24, 0x30, bgr_2x2)), 2, 2, SampleFormat::rgb8,
         {6, 5, 4, 3, 2, 1, 12, 11, 10, 9, 8, 7}},
        {"24-bit bottom-up right-to-left", make_tga(true_colour(2, 2, 24, 0x10, bgr_2x2)), 2, 2, SampleFormat::rgb8,
         {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"32-bit with alpha", make_tga(true_colour(2, 1, 32, 0x28, {1, 2, 3, 4, 5, 6, 7, 0})), 2, 1,
         SampleFormat::rgba8, {3, 2, 1, 4, 7, 6, 5, 0}},
        {"32-bit without alpha bits", make_tga(true_colour(1, 1, 32, 0x20, {1, 2, 3, 4})), 1, 1, SampleFormat::rgb8,
         {3, 2, 1}},
        // 0x7C01: red 31, green 0, blue 1; 0x83E0 has the alpha bit and green 31.
        {"16-bit with an alpha bit", make_tga(true_colour(2, 1, 16, 0x21, {0x01, 0x7C, 0xE0, 0x83})), 2, 1,
         SampleFormat::rgba8, {255, 0, 8, 0, 0, 255, 0, 255}},
        {"16-bit without alpha", make_tga(true_colour(1, 1, 16, 0x20, {0xE0, 0x83})), 1, 1, SampleFormat::rgb8,
         {0, 255, 0}},
        {"15-bit", make_tga(true_colour(1, 1, 15, 0x20, {0x10, 0x42})), 1, 1, SampleFormat::rgb8, {132, 132, 132}},
        {"grey 8", make_tga(grey(8, 3, 1, {0, 100, 255})), 3, 1, SampleFormat::gray8, {0, 100, 255}},
        {"grey 16 is grey and alpha", make_tga(grey(16, 1, 2, {50, 255, 60, 0})), 1, 2, SampleFormat::gray_alpha8,
         {60, 0, 50, 255}},
        {"colour-mapped 24-bit entries from index 2",
         make_tga(mapped(24, 2, {10, 20, 30, 40, 50, 60}, {3, 2, 2}, 3, 1)), 3, 1, SampleFormat::rgb8,
         {60, 50, 40, 30, 20, 10, 30, 20, 10}},
        {"colour-mapped 16-bit entries", make_tga(mapped(16, 0, {0x01, 0x7C}, {0}, 1, 1)), 1, 1, SampleFormat::rgb8,
         {255, 0, 8}},
        {"colour-mapped 32-bit entries with alpha",
         [] {
             TgaLayout layout = mapped(32, 0, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 0}, 2, 1);
             layout.descriptor = 0x28;
             return make_tga(layout);
         }(),
         2, 1, SampleFormat::rgba8, {7, 6, 5, 8, 3, 2, 1, 4}},
        {"image ID skipped", make_tga(with_id), 1, 1, SampleFormat::rgb8, {10, 20, 30}},
        {"colour map of a true-colour picture skipped", make_tga(with_unused_map), 1, 1, SampleFormat::rgb8,
         {10, 20, 30}},
        {"footer after the pixels ignored", make_tga(with_footer), 1, 1, SampleFormat::rgb8, {10, 20, 30}, 26},
        {"run-length 24-bit, runs across rows", make_tga(run_length(true_colour(2, 3, 24, 0x20, runs), 3)), 2, 3,
         SampleFormat::rgb8, {9, 9, 9, 9, 9, 9, 9, 9, 9, 3, 2, 1, 6, 5, 4, 6, 5, 4}},
        {"run-length 24-bit bottom-up right-to-left",
         make_tga(run_length(true_colour(2, 3, 24, 0x10, runs), 3)), 2, 3, SampleFormat::rgb8,
         {6, 5, 4, 6, 5, 4, 3, 2, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
        {"run-length 32-bit",
         make_tga(run_length(true_colour(3, 1, 32, 0x28, {1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}), 4)), 3, 1,
         SampleFormat::rgba8, {3, 2, 1, 4, 3, 2, 1, 4, 7, 6, 5, 8}},
        {"run-length 16-bit", make_tga(run_length(true_colour(2, 1, 16, 0x20, {0xE0, 0x83, 0xE0, 0x83}), 2)), 2, 1,
         SampleFormat::rgb8, {0, 255, 0, 0, 255, 0}},
        {"run-length grey", make_tga(run_length(grey(8, 4, 1, {5, 5, 5, 6}), 1)), 4, 1, SampleFormat::gray8,
         {5, 5, 5, 6}},
        {"run-length colour-mapped", make_tga(run_length(mapped(24, 0, {1, 2, 3, 4, 5, 6}, {1, 1, 1, 0, 1}, 5, 1), 1)),
         5, 1, SampleFormat::rgb8, {6, 5, 4, 6, 5, 4, 6, 5, 4, 3, 2, 1, 6, 5, 4}},
    };
}

namespace {

TEST(TgaDecoder, RefusesDamagedFiles) {
    using K = DecodeErrorKind;
    // Takes the layout by value, so each change spoils a copy and `rgb` stays whole for the next
    // case.
    auto with = [](TgaLayout layout, auto change) {
        change(layout);
        return make_tga(layout);
    };
    const TgaLayout rgb = true_colour(2, 1, 24, 0x20, {1, 2, 3, 4, 5, 6});
    TgaLayout crossing = true_colour(2, 1, 24, 0x20, {});
    // Set by hand, since run_length would encode the handwritten packets again. In a packet's
    // first byte the high bit means a run and the low seven bits hold the count less one: 0x82 is
    // a run of 3, 0x01 two raw pixels.
    crossing.image_type = 10;
    crossing.pixels = {0x82, 1, 2, 3};  // a run of three pixels in a picture of two
    TgaLayout raw_crossing = crossing;
    raw_crossing.pixels = {0x00, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9};  // one pixel, then two more
    TgaLayout rle_short = crossing;
    rle_short.pixels = {0x00, 1, 2, 3};  // the second pixel is missing

    // Messages are given for format and unsupported_feature; truncated and memory_limit leave them
    // open. The 16-bit index case carries two index bytes, so that only the depth is at issue. The
    // gigabyte cases also lack nearly all their pixels, yet memory_limit is expected: the size
    // must be judged before the shortage is noticed.
    const std::vector<BadCase> cases = {
        {"no image data", with(rgb, [](TgaLayout& s) { s.image_type = 0; }), K::format, "no image data"},
        {"Huffman coded", with(rgb, [](TgaLayout& s) { s.image_type = 32; }), K::unsupported_feature,
         "Huffman-coded pictures"},
        {"unknown type", with(rgb, [](TgaLayout& s) { s.image_type = 4; }), K::format, "unknown image type 4"},
        {"unknown map type", with(rgb, [](TgaLayout& s) { s.colormap_type = 2; }), K::format,
         "unknown colour map type 2"},
        {"mapped without map", with(mapped(24, 0, {1, 2, 3}, {0}, 1, 1), [](TgaLayout& s) { s.colormap_type = 0; }),
         K::format, "colour-mapped picture without a map"},
        {"interleaved", with(rgb, [](TgaLayout& s) { s.descriptor = 0x40; }), K::unsupported_feature,
         "interleaved rows"},
        {"16-bit indices", with(mapped(24, 0, {1, 2, 3}, {0, 0}, 1, 1), [](TgaLayout& s) { s.pixel_depth = 16; }),
         K::unsupported_feature, "16-bit colour-map indices"},
        {"4-bit indices", with(mapped(24, 0, {1, 2, 3}, {0}, 1, 1), [](TgaLayout& s) { s.pixel_depth = 4; }),
         K::format, "colour-map index depth 4"},
        {"map entries of 12 bits", with(mapped(24, 0, {1, 2, 3}, {0}, 1, 1),
                                        [](TgaLayout& s) { s.colormap_entry_size = 12; }),
         K::format, "colour map entry size 12"},
        {"true colour of 8 bits", with(rgb, [](TgaLayout& s) { s.pixel_depth = 8; }), K::format,
         "true-colour pixel depth 8"},
        {"grey of 24 bits", make_tga(grey(24, 1, 1, {1, 2, 3})), K::format, "grey pixel depth 24"},
        {"index past the map", make_tga(mapped(24, 0, {1, 2, 3, 4, 5, 6}, {2}, 1, 1)), K::format,
         "colour index outside the map"},
        {"index below the first entry", make_tga(mapped(24, 5, {1, 2, 3}, {4}, 1, 1)), K::format,
         "colour index outside the map"},
        {"zero width", with(rgb, [](TgaLayout& s) { s.width = 0; }), K::format, "zero width or height"},
        {"run past the last pixel", make_tga(crossing), K::format,
         "run-length packet crosses the end of the picture"},
        {"raw packet past the last pixel", make_tga(raw_crossing), K::format,
         "run-length packet crosses the end of the picture"},
        {"run-length data ends early", make_tga(rle_short), K::truncated, std::nullopt},
        {"pixel data short", with(rgb, [](TgaLayout& s) { s.width = 3; }), K::truncated, std::nullopt},
        {"gigabytes promised", make_tga(true_colour(65535, 65535, 32, 0x28, {1, 2, 3, 4})), K::memory_limit,
         std::nullopt},
        {"gigabytes promised, run-length", make_tga(run_length(true_colour(65535, 65535, 24, 0, {1, 2, 3}), 3)),
         K::memory_limit, std::nullopt},
    };
    for (const auto& c : cases) check_bad(decode_tga, c);
}

}  // namespace
}  // namespace kromadot::fixtures
