#include "imageinput/decoded_picture.hpp"

#include <cstdlib>
#include <limits>
#include <new>

#include "common/large_buffers.hpp"

namespace kromadot {

std::size_t bytes_per_pixel(Layout layout) {
    switch (layout) {
        case Layout::gray8: return 1;
        case Layout::gray_alpha8: return 2;
        case Layout::rgb8: return 3;
        case Layout::rgba8: return 4;
        case Layout::gray16: return 2;
        case Layout::gray_alpha16: return 4;
        case Layout::rgb16: return 6;
        case Layout::rgba16: return 8;
        case Layout::rgb_float: return 12;
        case Layout::rgba_float: return 16;
    }
    return 0;
}

std::size_t channels_of(Layout layout) {
    switch (layout) {
        case Layout::gray8:
        case Layout::gray16: return 1;
        case Layout::gray_alpha8:
        case Layout::gray_alpha16: return 2;
        case Layout::rgb8:
        case Layout::rgb16:
        case Layout::rgb_float: return 3;
        case Layout::rgba8:
        case Layout::rgba16:
        case Layout::rgba_float: return 4;
    }
    return 0;
}

const char* layout_name(Layout layout) {
    switch (layout) {
        case Layout::gray8: return "L8";
        case Layout::gray_alpha8: return "La8";
        case Layout::rgb8: return "Rgb8";
        case Layout::rgba8: return "Rgba8";
        case Layout::gray16: return "L16";
        case Layout::gray_alpha16: return "La16";
        case Layout::rgb16: return "Rgb16";
        case Layout::rgba16: return "Rgba16";
        case Layout::rgb_float: return "Rgb32F";
        case Layout::rgba_float: return "Rgba32F";
    }
    return "?";
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

DecodeResult<std::uint64_t> reserve_decoded(std::uint32_t width, std::uint32_t height, Layout layout,
                                            const Limits& limits) {
    const std::uint64_t size = saturating_mul(saturating_mul(width, height), bytes_per_pixel(layout));
    if (size > limits.allowance) return unexpected(memory_limit_error());
    return limits.allowance - size;
}

DecodedPicture make_picture(std::uint32_t width, std::uint32_t height, Layout layout) {
    DecodedPicture picture;
    picture.width = width;
    picture.height = height;
    picture.layout = layout;
    picture.samples = Samples(static_cast<std::size_t>(width) * height * bytes_per_pixel(layout));
    return picture;
}

}  // namespace kromadot
