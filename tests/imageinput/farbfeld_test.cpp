/*
 * Builds farbfeld files in memory: good ones with the 16-bit samples decode_farbfeld must return,
 * and damaged ones with the error kind it must report.
 */
#include <gtest/gtest.h>

#include "imageinput/own_decoder_cases.hpp"

namespace kromadot::fixtures {

// The files that decode, for the table tests of own_decoder_tables_test.cpp.
std::vector<GoodCase> farbfeld_good_cases() {
    Bytes with_tail = make_farbfeld(1, 1, {1, 2, 3, 4});
    // Three stray bytes after the one pixel; the 3 at the end of its row is the count left unread.
    with_tail.insert(with_tail.end(), {9, 9, 9});
    return {
        {"two pixels", make_farbfeld(2, 1, {0x0102, 0xFFFF, 0, 0x8000, 1, 2, 3, 4}), 2, 1, SampleFormat::rgba16,
         {0x0102, 0xFFFF, 0, 0x8000, 1, 2, 3, 4}},
        {"column", make_farbfeld(1, 2, {10, 20, 30, 40, 50, 60, 70, 80}), 1, 2, SampleFormat::rgba16,
         {10, 20, 30, 40, 50, 60, 70, 80}},
        {"bytes after the pixels are ignored", with_tail, 1, 1, SampleFormat::rgba16, {1, 2, 3, 4}, 3},
    };
}

namespace {

TEST(FarbfeldDecoder, RefusesDamagedFiles) {
    using K = DecodeErrorKind;
    Bytes wrong_magic = make_farbfeld(1, 1, {1, 2, 3, 4});
    wrong_magic[0] = 'F';
    // 2x2 pixels need 16 samples; 15 are given.
    Bytes short_data = make_farbfeld(2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    // 65536 x 65536 pixels at 8 bytes are 32 GiB, and for the largest header the byte count does
    // not even fit in 64 bits, so a wrapped product must not pass as small.
    const std::vector<BadCase> cases = {
        {"wrong magic", wrong_magic, K::format, "no farbfeld signature"},
        {"zero width", make_farbfeld(0, 5, {}), K::format, "zero width or height"},
        {"zero height", make_farbfeld(5, 0, {}), K::format, "zero width or height"},
        {"one sample short", short_data, K::truncated, std::nullopt},
        {"gigabytes promised", make_farbfeld(65536, 65536, {1, 2, 3, 4}), K::memory_limit, std::nullopt},
        {"largest header", make_farbfeld(0xFFFFFFFF, 0xFFFFFFFF, {}), K::memory_limit, std::nullopt},
    };
    for (const auto& c : cases) check_bad(decode_farbfeld, c);
}

}  // namespace
}  // namespace kromadot::fixtures
