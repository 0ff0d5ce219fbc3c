#include "imageinput/load_picture.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "common/fatal.hpp"
#include "common/utf8.hpp"
#include "imageinput/byte_source.hpp"
#include "imageinput/decoders.hpp"
#include "imageinput/open_file.hpp"
#include "common/large_buffers.hpp"

namespace kromadot {

namespace {

struct FormatEntry {
    std::string_view extension;  // lower case
    std::string_view name;       // the format's name in messages
    DecodeFunction decode;       // null: recognised but not supported
    FeedFunction feed = nullptr;  // set where the decoder gives its rows in order, as they are done
};

// Every extension we recognise, from the list of formats (formats.cmake);
// anything else (".pnm" among them) names no format. The file's content is
// never consulted.
constexpr auto format_table = std::to_array<FormatEntry>({
#define KROMADOT_EXTENSION(format, extension, name, decode, feed) {extension, name, decode, feed},
#include "imageinput/formats.inc"
});

const FormatEntry* find_format(std::string_view path) {
    const auto extension = picture_extension(path);
    if (!extension || !is_valid_utf8(*extension)) return nullptr;
    std::string lowered(*extension);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const FormatEntry& entry : format_table) {
        if (entry.extension == lowered) return &entry;
    }
    return nullptr;
}

LoadError failure(std::string text) { return LoadError{std::move(text)}; }

std::uint8_t narrow16(const std::uint8_t* sample) {
    std::uint16_t c = 0;
    std::memcpy(&c, sample, sizeof c);
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(c) + 128) / 257);
}

std::uint8_t narrow_float(const std::uint8_t* sample) {
    float v = 0.0f;
    std::memcpy(&v, sample, sizeof v);
    // A NaN has no place on the 0..1 scale; it counts as black, like the
    // float-to-integer conversions elsewhere in the tool.
    if (std::isnan(v)) return 0;
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return static_cast<std::uint8_t>(std::round(v * 255.0f));
}

// Writes the red, green and blue of every pixel; `step` bytes per pixel, the
// colour channels at offsets 0, `second`, `third` (the same offset thrice for
// gray), each narrowed by `narrow`.
template <class Narrow>
void convert_pixels(const std::uint8_t* in, std::size_t pixels, std::size_t step, std::size_t second,
                    std::size_t third, Narrow narrow, std::uint8_t* out) {
    for (std::size_t i = 0; i < pixels; ++i, in += step, out += 3) {
        out[0] = narrow(in);
        out[1] = narrow(in + second);
        out[2] = narrow(in + third);
    }
}

}  // namespace

// Kept as it is: doc/contract.md, 'The extension rule'.
std::optional<std::string_view> picture_extension(std::string_view path, PathStyle style) {
    const auto is_separator = [style](char c) { return c == '/' || (style == PathStyle::windows && c == '\\'); };
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    // On Windows a drive's colon ends a component too: "C:photo.png" is
    // photo.png in drive C's current folder, and "C:.png" has no extension.
    // Only the colon after a leading drive letter (or after the \\?\ or
    // \\.\ device prefix) counts; elsewhere a colon belongs to the name.
    std::size_t floor = 0;
    if (style == PathStyle::windows) {
        const std::size_t drive = path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\") ? 4 : 0;
        const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
        if (path.size() >= drive + 2 && is_letter(path[drive]) && path[drive + 1] == ':') floor = drive + 2;
    }
    std::size_t start = path.size();
    while (start > floor && !is_separator(path[start - 1])) --start;
    const std::string_view name = path.substr(start);
    if (name == "." || name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// Kept as it is: doc/contract.md, 'Messages'.
std::string decode_error_text(const DecodeError& error, std::string_view format_name) {
    const std::string name(format_name);
    switch (error.kind) {
        case DecodeErrorKind::format:
            if (error.detail.empty()) return "Format error decoding " + name;
            return "Format error decoding " + name + ": " + error.detail;
        case DecodeErrorKind::unsupported_feature:
            return "The decoder for " + name + " does not support the format features " + error.detail;
        case DecodeErrorKind::unsupported_color:
            return "The encoder or decoder for " + name + " does not support the color type `" + error.detail + "`";
        case DecodeErrorKind::truncated: return "failed to fill whole buffer";
        case DecodeErrorKind::memory_limit: return "Memory limit exceeded";
        case DecodeErrorKind::io:
            return os_error_message(error.os_code) + " (os error " + std::to_string(error.os_code) + ")";
        case DecodeErrorKind::dimensions: return "The Image's dimensions are either too small or too large";
    }
    fatal("unknown decode error kind");
}

// Kept as it is: doc/contract.md, 'The picture read'.
RgbRaster convert_to_rgb8(const DecodedPicture& picture) {
    const std::uint64_t pixels64 = saturating_mul(picture.width, picture.height);
    if (saturating_mul(pixels64, bytes_per_pixel(picture.sample_format)) > picture.samples.size()) {
        fatal("decoded picture is shorter than its size");
    }
    const auto pixels = static_cast<std::size_t>(pixels64);
    RgbRaster raster;
    raster.width = picture.width;
    raster.height = picture.height;
    raster.bytes = PixelBytes(pixels * 3);  // fresh zero pages, written once below
    const std::uint8_t* in = picture.samples.data();
    std::uint8_t* out = raster.bytes.data();
    const auto copy8 = [](const std::uint8_t* s) { return *s; };
    switch (picture.sample_format) {
        case SampleFormat::gray8: convert_pixels(in, pixels, 1, 0, 0, copy8, out); break;
        case SampleFormat::gray_alpha8: convert_pixels(in, pixels, 2, 0, 0, copy8, out); break;
        case SampleFormat::rgb8: convert_pixels(in, pixels, 3, 1, 2, copy8, out); break;
        case SampleFormat::rgba8: convert_pixels(in, pixels, 4, 1, 2, copy8, out); break;
        case SampleFormat::gray16: convert_pixels(in, pixels, 2, 0, 0, narrow16, out); break;
        case SampleFormat::gray_alpha16: convert_pixels(in, pixels, 4, 0, 0, narrow16, out); break;
        case SampleFormat::rgb16: convert_pixels(in, pixels, 6, 2, 4, narrow16, out); break;
        case SampleFormat::rgba16: convert_pixels(in, pixels, 8, 2, 4, narrow16, out); break;
        case SampleFormat::rgb_float: convert_pixels(in, pixels, 12, 4, 8, narrow_float, out); break;
        case SampleFormat::rgba_float: convert_pixels(in, pixels, 16, 4, 8, narrow_float, out); break;
    }
    return raster;
}

namespace {

// A picture as its decoder delivered it, and the name of its format for the
// messages.
struct Decoded {
    DecodedPicture picture;
    std::string_view format_name;
};

std::uint64_t decoded_size(const DecodedPicture& picture) {
    return saturating_mul(saturating_mul(picture.width, picture.height), bytes_per_pixel(picture.sample_format));
}

// Opens `path`, finds its format by the extension and decodes it. A format
// that can hand its rows on as they are decoded hands them to `sink`, when
// there is one; every other decodes whole.
Expected<Decoded, LoadError> decode_file(std::string_view path, const RowSink* sink) {
    // Kept as it is: doc/contract.md, 'The extension rule'.
    // Opening comes first: a missing file is reported as such whatever its
    // name says.
    auto opened = open_for_reading(path);
    if (!opened) return unexpected(failure(decode_error_text(opened.error(), "")));

    const FormatEntry* format = find_format(path);
    if (format == nullptr) return unexpected(failure("The image format could not be determined"));
    if (format->decode == nullptr) {
        return unexpected(failure("The image format " + std::string(format->name) + " is not supported"));
    }

    ByteSource source;
    source.file = opened->file;
    const Limits limits;
    auto decoded = format->feed != nullptr ? format->feed(source, limits, sink) : format->decode(source, limits);
    if (!decoded) return unexpected(failure(decode_error_text(decoded.error(), format->name)));
    // Every decoder reserves before it allocates; this repeats the check for
    // the picture as delivered.
    if (decoded_size(*decoded) > limits.allowance) {
        return unexpected(failure(decode_error_text(memory_limit_error(), format->name)));
    }
    return Decoded{std::move(*decoded), format->name};
}

// The decoded picture as 8-bit RGB, the decoded samples released before it
// is handed on: taken over when they already are 8-bit RGB, else converted.
Expected<RgbRaster, LoadError> rgb8_raster(Decoded decoded) {
    DecodedPicture& picture = decoded.picture;
    const std::uint64_t wanted = decoded_size(picture);
    if (picture.samples.size() < wanted) {
        return unexpected(failure(decode_error_text({DecodeErrorKind::dimensions, {}, 0}, decoded.format_name)));
    }
    if (picture.sample_format != SampleFormat::rgb8) return convert_to_rgb8(picture);
    picture.samples.resize(static_cast<std::size_t>(wanted));
    RgbRaster raster;
    raster.width = picture.width;
    raster.height = picture.height;
    raster.bytes = std::move(picture.samples);
    return raster;
}

[[noreturn]] void end_out_of_memory() { fatal("out of memory while loading the picture"); }

}  // namespace

Expected<ConversionJob, LoadError> load_picture(ConversionJob job, std::string_view path) {
    // An early return drops `job` with everything it holds, so a failed load
    // never hands back a half-filled job.
    Expected<RgbRaster, LoadError> raster = RgbRaster{};
    try {
        auto decoded = decode_file(path, nullptr);
        if (!decoded) return pass_on(decoded);
        raster = rgb8_raster(std::move(*decoded));
    } catch (const std::bad_alloc&) {
        end_out_of_memory();
    }
    if (!raster) return pass_on(raster);
    job.width = raster->width;
    job.height = raster->height;
    job.source = std::move(*raster);
    return job;
}

Expected<void, LoadError> feed_picture(std::string_view path, RowFeed& feed) {
    Expected<RgbRaster, LoadError> raster = RgbRaster{};
    try {
        const RowSink sink = row_sink(feed);
        auto decoded = decode_file(path, &sink);
        if (!decoded) return pass_on(decoded);
        // The rows went to the feed as they were decoded, and its reader
        // holds them.
        if (feed_started(feed)) return {};
        raster = rgb8_raster(std::move(*decoded));
    } catch (const std::bad_alloc&) {
        end_out_of_memory();
    }
    if (!raster) return pass_on(raster);
    feed_whole(feed, std::move(*raster));
    return {};
}

}  // namespace kromadot
