/*
 * Gives the byte size, channel count and name of each sample format, and does the size arithmetic
 * between a picture's header and its allocation. A decoder passes its width and height to
 * reserve_decoded, which weighs them against the allowance with saturating products. Only then may
 * it call make_picture, which multiplies plainly and relies on that check having passed. Nothing
 * here keeps state between calls.
 */
#include "imageinput/decoded_picture.hpp"

#include <cstdlib>
#include <limits>
#include <new>

#include "common/large_buffers.hpp"

namespace kromadot {

std::size_t bytes_per_pixel(SampleFormat sample_format) {
    switch (sample_format) {
        case SampleFormat::gray8: return 1;
        case SampleFormat::gray_alpha8: return 2;
        case SampleFormat::rgb8: return 3;
        case SampleFormat::rgba8: return 4;
        case SampleFormat::gray16: return 2;
        case SampleFormat::gray_alpha16: return 4;
        case SampleFormat::rgb16: return 6;
        case SampleFormat::rgba16: return 8;
        case SampleFormat::rgb_float: return 12;
        case SampleFormat::rgba_float: return 16;
    }
    // Reached only by a value outside the enumeration; the switch covers every named format.
    return 0;
}

std::size_t channels_of(SampleFormat sample_format) {
    switch (sample_format) {
        case SampleFormat::gray8:
        case SampleFormat::gray16: return 1;
        case SampleFormat::gray_alpha8:
        case SampleFormat::gray_alpha16: return 2;
        case SampleFormat::rgb8:
        case SampleFormat::rgb16:
        case SampleFormat::rgb_float: return 3;
        case SampleFormat::rgba8:
        case SampleFormat::rgba16:
        case SampleFormat::rgba_float: return 4;
    }
    return 0;
}

const char* sample_format_name(SampleFormat sample_format) {
    switch (sample_format) {
        case SampleFormat::gray8: return "L8";
        case SampleFormat::gray_alpha8: return "La8";
        case SampleFormat::rgb8: return "Rgb8";
        case SampleFormat::rgba8: return "Rgba8";
        case SampleFormat::gray16: return "L16";
        case SampleFormat::gray_alpha16: return "La16";
        case SampleFormat::rgb16: return "Rgb16";
        case SampleFormat::rgba16: return "Rgba16";
        case SampleFormat::rgb_float: return "Rgb32F";
        case SampleFormat::rgba_float: return "Rgba32F";
    }
    return "?";
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    // Dividing finds the overflow before it happens, and a != 0 guards the division. With a = b =
    // 2^32, max / a is 2^32 - 1, b is above it, and the result is the maximum.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // max - a cannot wrap, while testing a + b itself could.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

DecodeResult<std::uint64_t> reserve_decoded(std::uint32_t width, std::uint32_t height, SampleFormat sample_format,
                                            const Limits& limits) {
    const std::uint64_t size = saturating_mul(saturating_mul(width, height), bytes_per_pixel(sample_format));
    // A size equal to the allowance passes and leaves 0. Under the default allowance, 1000 x 1000
    // in rgba8 takes 4,000,000 bytes and leaves 532,870,912. A zero width or height takes nothing
    // and passes too.
    if (size > limits.allowance) return unexpected(memory_limit_error());
    return limits.allowance - size;
}

DecodedPicture make_picture(std::uint32_t width, std::uint32_t height, SampleFormat sample_format) {
    DecodedPicture picture;
    picture.width = width;
    picture.height = height;
    picture.sample_format = sample_format;
    // The cast comes first so that the product is formed in size_t: in 32 bits, 65536 x 65536
    // would wrap to 0.
    picture.samples = Samples(static_cast<std::size_t>(width) * height * bytes_per_pixel(sample_format));
    return picture;
}

}  // namespace kromadot
