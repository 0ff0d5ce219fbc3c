// What every decoder hands back, and the one way decoders report failure.
// Decoders open no files, print nothing and keep no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/expected.hpp"
#include "common/large_buffers.hpp"

namespace kromadot {

// The ten sample formats a decoder can hand back. 16-bit samples and floats are stored in the
// machine's byte order; floats have the nominal range 0.0 to 1.0.
enum class SampleFormat {
    gray8,
    gray_alpha8,
    rgb8,
    rgba8,
    gray16,
    gray_alpha16,
    rgb16,
    rgba16,
    rgb_float,
    rgba_float,
};

std::size_t bytes_per_pixel(SampleFormat sample_format);
std::size_t channels_of(SampleFormat sample_format);
// The sample format's name as used in "does not support the color type `...`" texts.
const char* sample_format_name(SampleFormat sample_format);

using Samples = PixelBytes;

struct DecodedPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    SampleFormat sample_format = SampleFormat::rgb8;
    Samples samples;  // width * height * bytes_per_pixel(sample_format), made by make_picture
};

enum class DecodeErrorKind {
    format,               // "Format error decoding <Name>[: detail]"
    unsupported_feature,  // "The decoder for <Name> does not support the format features <detail>"
    unsupported_color,    // "The encoder or decoder for <Name> does not support the color type `<detail>`"
    truncated,            // "failed to fill whole buffer"
    memory_limit,         // "Memory limit exceeded"
    io,                   // operating system message for os_code
    dimensions,           // "The Image's dimensions are either too small or too large"
};

struct DecodeError {
    DecodeErrorKind kind = DecodeErrorKind::format;
    std::string detail;
    int os_code = 0;
};

inline DecodeError format_error(std::string detail = {}) { return {DecodeErrorKind::format, std::move(detail), 0}; }
inline DecodeError unsupported_feature(std::string what) {
    return {DecodeErrorKind::unsupported_feature, std::move(what), 0};
}
// No decoder gives this one today (each hands back every sample format it reads);
// it stays for a decoder that meets a sample format it cannot hand back.
inline DecodeError unsupported_color(std::string sample_format) {
    return {DecodeErrorKind::unsupported_color, std::move(sample_format), 0};
}
inline DecodeError truncated_error() { return {DecodeErrorKind::truncated, {}, 0}; }
inline DecodeError memory_limit_error() { return {DecodeErrorKind::memory_limit, {}, 0}; }

template <class T>
using DecodeResult = Expected<T, DecodeError>;

// The memory allowance of one load: the decoded buffer may take at most
// `allowance` bytes; what it leaves is the decoder's own working memory.
// Kept as it is: doc/contract.md, 'The picture read'.
struct Limits {
    std::uint64_t allowance = 536'870'912;
};

// Saturating multiply: sizes from headers are untrusted.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// Every decoder calls this once it knows width, height and sample format and before
// it decodes a single sample or allocates for the picture. It fails with the
// memory-limit error when width * height * bytes_per_pixel (saturating) is
// above the allowance, and otherwise gives the working memory left for the
// decoder and its library.
DecodeResult<std::uint64_t> reserve_decoded(std::uint32_t width, std::uint32_t height, SampleFormat sample_format,
                                            const Limits& limits);

// A zero-filled picture of the reserved size, ready for the decoder to fill.
DecodedPicture make_picture(std::uint32_t width, std::uint32_t height, SampleFormat sample_format);

}  // namespace kromadot
