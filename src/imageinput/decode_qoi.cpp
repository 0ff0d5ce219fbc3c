// QOI through the reference qoi.h, decoded from the file's bytes in memory.
//
// Reads both variants: 3 channels as RGB8 and 4 channels as RGBA8, in either
// declared colour space (the samples are used as stored).
//
// Refused: a bad magic, a channel count other than 3 or 4, an unknown colour
// space, zero width or height, and a stream that runs out before every pixel
// is given. qoi.h itself would repeat the last pixel to the end in that case,
// so the stream is walked here first. Limits: the whole file and the decoded
// picture must fit the allowance; qoi.h's own cap of 400 million pixels lies
// beyond it for both variants. Since qoi.h decodes into its own buffer, a
// picture may take at most half the allowance.
#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "imageinput/decoders.hpp"

namespace kromadot {

namespace {

constexpr std::size_t header_size = 14;
constexpr std::size_t end_marker_size = 8;

std::uint32_t read_be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// Walks the chunks as qoi.h will, without decoding them: the stream must
// give every pixel before it reaches the end marker's place.
bool stream_is_complete(const std::vector<std::uint8_t>& bytes, std::uint64_t pixels) {
    const std::size_t chunks_end = bytes.size() - end_marker_size;
    std::size_t p = header_size;
    std::uint64_t given = 0;
    while (given < pixels) {
        if (p >= chunks_end) return false;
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
    return true;
}

struct FreeOnExit {
    void* memory;
    ~FreeOnExit() { QOI_FREE(memory); }
};

}  // namespace

DecodeResult<DecodedPicture> decode_qoi(ByteSource& source, const Limits& limits) {
    auto read = read_all(source, limits.allowance);
    if (!read) return unexpected(std::move(read).error());
    const std::vector<std::uint8_t>& bytes = *read;
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "qoif", 4) != 0) return unexpected(format_error("invalid magic"));
    if (bytes.size() < header_size) return unexpected(truncated_error());
    const std::uint32_t width = read_be32(bytes.data() + 4);
    const std::uint32_t height = read_be32(bytes.data() + 8);
    const std::uint8_t channels = bytes[12];
    const std::uint8_t colorspace = bytes[13];
    if (channels != 3 && channels != 4) {
        return unexpected(format_error("invalid channel count " + std::to_string(channels)));
    }
    if (colorspace > 1) return unexpected(format_error("invalid colour space " + std::to_string(colorspace)));
    if (width == 0 || height == 0) return unexpected(format_error("zero width or height"));

    const Layout layout = channels == 4 ? Layout::rgba8 : Layout::rgb8;
    auto working = reserve_decoded(width, height, layout, limits);
    if (!working) return unexpected(std::move(working).error());
    // qoi.h decodes into a buffer of its own, as large as the picture, which
    // is then copied: that copy is working memory.
    if (saturating_mul(std::uint64_t{width} * height, channels) > *working) return unexpected(memory_limit_error());
    if (bytes.size() < header_size + end_marker_size ||
        !stream_is_complete(bytes, static_cast<std::uint64_t>(width) * height)) {
        return unexpected(truncated_error());
    }
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return unexpected(memory_limit_error());

    qoi_desc desc{};
    void* pixels = qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 0);
    if (pixels == nullptr) return unexpected(format_error("decoding failed"));
    const FreeOnExit free_pixels{pixels};
    if (desc.width != width || desc.height != height || desc.channels != channels) {
        return unexpected(format_error("unexpected decoded size"));
    }
    DecodedPicture picture = make_picture(width, height, layout);
    std::memcpy(picture.samples.data(), pixels, picture.samples.size());
    return picture;
}

}  // namespace kromadot
