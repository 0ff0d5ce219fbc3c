// Table rows for the decoder tests and the checks that run them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imageinput/own_fixtures.hpp"

namespace kromadot::fixtures {

// A file that decodes, and what it decodes to.
struct GoodCase {
    std::string name;
    Bytes file;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    SampleFormat sample_format = SampleFormat::rgb8;
    std::vector<double> samples;
    // How many bytes at the end may be cut off with the file still decoding
    // (a closing line feed, say); every shorter prefix must fail.
    std::size_t optional_tail = 0;
};

// A file that must fail, the kind of failure and, when given, its detail.
struct BadCase {
    std::string name;
    Bytes file;
    DecodeErrorKind kind = DecodeErrorKind::format;
    std::optional<std::string> detail;
};

// The files each decoder of our own decodes, one function a format of the
// list of formats (in its tests/imageinput/<format>_test.cpp), for the table
// tests of own_decoder_tables_test.cpp.
#define KROMADOT_OWN_DECODER(format) std::vector<GoodCase> format##_good_cases();
#include "imageinput/formats.inc"

inline void check_good(DecodeFunction decode, const GoodCase& c) {
    SCOPED_TRACE(c.name);
    auto result = decode_bytes(decode, c.file);
    ASSERT_TRUE(result.has_value()) << "kind " << static_cast<int>(result.error().kind) << ": "
                                    << result.error().detail;
    EXPECT_EQ(result->width, c.width);
    EXPECT_EQ(result->height, c.height);
    EXPECT_EQ(sample_format_name(result->sample_format), std::string(sample_format_name(c.sample_format)));
    EXPECT_EQ(result->samples.size(), std::size_t{c.width} * c.height * bytes_per_pixel(c.sample_format));
    EXPECT_EQ(sample_values(*result), c.samples);
}

inline void check_bad(DecodeFunction decode, const BadCase& c) {
    SCOPED_TRACE(c.name);
    auto result = decode_bytes(decode, c.file);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(static_cast<int>(result.error().kind), static_cast<int>(c.kind)) << result.error().detail;
    if (c.detail) {
        EXPECT_EQ(result.error().detail, *c.detail);
    }
}

// Cuts a good file at every shorter length (or, for long files, at a spread
// of lengths including every one near the start and the end) and expects the
// truncated error each time.
inline void check_truncations(DecodeFunction decode, const GoodCase& c) {
    SCOPED_TRACE(c.name);
    const std::size_t size = c.file.size();
    const std::size_t must_fail_below = size - c.optional_tail;
    for (std::size_t cut = 0; cut < size; cut++) {
        const bool near_edge = cut < 256 || cut + 256 > size;
        if (!near_edge && cut % 61 != 0) continue;
        const Bytes prefix(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(cut));
        auto result = decode_bytes(decode, prefix);
        if (cut >= must_fail_below) continue;  // may decode or fail, must not crash
        ASSERT_FALSE(result.has_value()) << "cut at " << cut;
        EXPECT_EQ(static_cast<int>(result.error().kind), static_cast<int>(DecodeErrorKind::truncated))
            << "cut at " << cut << ": " << result.error().detail;
    }
}

}  // namespace kromadot::fixtures
