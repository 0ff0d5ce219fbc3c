// QOI through the reference qoi.h, which decodes from memory only.
//
// Reads both variants: 3 channels as RGB8 and 4 channels as RGBA8, in either
// declared colour space (the samples are used as stored).
//
// Refused: a bad magic, a channel count other than 3 or 4, an unknown colour
// space, zero width or height, and a stream that runs out before every pixel
// is given or before its end marker. qoi.h itself would repeat the last pixel
// to the end in that case, so the stream is walked here first. Limits: the
// header is checked before anything else is read; then the stream is read
// into memory, at most as many bytes as the picture's pixels can take (5 a
// pixel), so what follows it is never read. The stream and qoi.h's copy of
// the picture are working memory: each must fit what the picture leaves of
// the allowance (the stream is released before the picture is made). qoi.h's
// own cap of 400 million pixels lies beyond the allowance for both variants.
#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "imageinput/buffered_reader.hpp"
#include "imageinput/decoders.hpp"

namespace kromadot {

namespace {

constexpr std::size_t header_size = 14;
constexpr std::size_t end_marker_size = 8;

// The longest chunk, a pixel with alpha, and the end marker.
constexpr std::uint64_t max_chunk_size = 5;

// Walks the chunks as qoi.h will, without decoding them: where the chunk
// giving the last pixel ends, or nothing when the bytes end first.
std::optional<std::size_t> stream_end(const std::vector<std::uint8_t>& bytes, std::uint64_t pixels) {
    std::size_t p = header_size;
    std::uint64_t given = 0;
    while (given < pixels) {
        if (p >= bytes.size()) return std::nullopt;
        const std::uint8_t op = bytes[p];
        if (op == QOI_OP_RGB) {
            p += 4;
            given += 1;
        } else if (op == QOI_OP_RGBA) {
            p += 5;
            given += 1;
        } else if ((op & QOI_MASK_2) == QOI_OP_LUMA) {
            p += 2;
            given += 1;
        } else if ((op & QOI_MASK_2) == QOI_OP_RUN) {
            p += 1;
            given += (op & 0x3f) + 1u;
        } else {  // index or diff
            p += 1;
            given += 1;
        }
    }
    if (p > bytes.size()) return std::nullopt;
    return p;
}

struct FreeOnExit {
    void* memory;
    ~FreeOnExit() { QOI_FREE(memory); }
};

}  // namespace

DecodeResult<DecodedPicture> decode_qoi(ByteSource& source, const Limits& limits) {
    auto read = read_up_to(source, header_size);
    if (!read) return pass_on(read);
    std::vector<std::uint8_t> bytes = std::move(*read);
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "qoif", 4) != 0) return unexpected(format_error("invalid magic"));
    if (bytes.size() < header_size) return unexpected(truncated_error());
    const std::uint32_t width = load_u32be(bytes.data() + 4);
    const std::uint32_t height = load_u32be(bytes.data() + 8);
    const std::uint8_t channels = bytes[12];
    const std::uint8_t colorspace = bytes[13];
    if (channels != 3 && channels != 4) {
        return unexpected(format_error("invalid channel count " + std::to_string(channels)));
    }
    if (colorspace > 1) return unexpected(format_error("invalid colour space " + std::to_string(colorspace)));
    if (width == 0 || height == 0) return unexpected(format_error("zero width or height"));

    const SampleFormat sample_format = channels == 4 ? SampleFormat::rgba8 : SampleFormat::rgb8;
    auto working = reserve_decoded(width, height, sample_format, limits);
    if (!working) return pass_on(working);
    // qoi.h decodes into a buffer of its own, as large as the picture, which
    // is then copied: that copy is working memory.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (saturating_mul(pixels, channels) > *working) return unexpected(memory_limit_error());

    // The stream, as much of it as the pixels can take, and the end marker.
    const std::uint64_t longest = saturating_add(saturating_mul(pixels, max_chunk_size), end_marker_size);
    auto rest = bytes_left(source);
    if (!rest) return pass_on(rest);
    const std::uint64_t stream_size = std::min(*rest, longest);
    if (saturating_add(header_size, stream_size) > *working) return unexpected(memory_limit_error());
    bytes.resize(header_size + static_cast<std::size_t>(stream_size));
    auto got = read_exact(source, bytes.data() + header_size, static_cast<std::size_t>(stream_size));
    if (!got) return pass_on(got);

    const auto chunks_end = stream_end(bytes, pixels);
    if (!chunks_end || bytes.size() - *chunks_end < end_marker_size) return unexpected(truncated_error());
    const std::size_t used = *chunks_end + end_marker_size;
    if (used > static_cast<std::size_t>(INT_MAX)) return unexpected(memory_limit_error());

    qoi_desc desc{};
    void* decoded = qoi_decode(bytes.data(), static_cast<int>(used), &desc, 0);
    if (decoded == nullptr) return unexpected(format_error("decoding failed"));
    const FreeOnExit free_pixels{decoded};
    if (desc.width != width || desc.height != height || desc.channels != channels) {
        return unexpected(format_error("unexpected decoded size"));
    }
    std::vector<std::uint8_t>().swap(bytes);  // the stream is not needed beside the picture
    DecodedPicture picture = make_picture(width, height, sample_format);
    std::memcpy(picture.samples.data(), decoded, picture.samples.size());
    return picture;
}

}  // namespace kromadot
