// WebP through libwebp (still pictures) and libwebpdemux (animations), which
// decode from memory only.
//
// Reads lossy and lossless pictures, with or without an alpha channel: RGB8
// without alpha, RGBA8 (straight, not premultiplied) with it. An animation
// gives its first frame composed on the canvas, which starts transparent,
// as RGBA8.
//
// Refused: damaged bitstreams and containers, and files cut short. Limits:
// the header is read and checked first, and the decoded picture (for an
// animation, the canvas) must fit the allowance; then the container, as
// long as its header says and no longer, is read into memory, and it must
// fit what the picture leaves, with libwebp's own copy of a lossless picture.
// All are checked before libwebp allocates for them; libwebp has no limit of
// its own to hand the rest to.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "imageinput/buffered_reader.hpp"
#include "imageinput/decoders.hpp"

namespace kromadot {

namespace {

DecodeError webp_failure(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_NOT_ENOUGH_DATA: return truncated_error();
        case VP8_STATUS_OUT_OF_MEMORY: return memory_limit_error();
        case VP8_STATUS_UNSUPPORTED_FEATURE: return unsupported_feature("used by this file");
        case VP8_STATUS_INVALID_PARAM: return format_error("invalid parameter");
        case VP8_STATUS_BITSTREAM_ERROR: return format_error("invalid bitstream");
        default: return format_error("decoding failed");
    }
}

struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};
struct DemuxDeleter {
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

// The container header: "RIFF", the size of what follows, "WEBP".
constexpr std::size_t riff_header_size = 12;
// Enough for libwebp to find the picture's size: the container header, the
// first chunk's header and the start of its payload (the VP8X canvas, the
// VP8 frame header or the VP8L header).
constexpr std::size_t size_header = riff_header_size + 8 + 10;

// The size of the whole file as its container header gives it; for a bare
// bitstream without a container, whatever is there.
std::uint64_t declared_size(const std::vector<std::uint8_t>& head) {
    if (head.size() < riff_header_size || std::memcmp(head.data(), "RIFF", 4) != 0 ||
        std::memcmp(head.data() + 8, "WEBP", 4) != 0) {
        return UINT64_MAX;
    }
    return std::uint64_t{load_u32le(head.data() + 4)} + 8;
}

DecodeResult<DecodedPicture> decode_still(const std::vector<std::uint8_t>& bytes, const WebPBitstreamFeatures& features,
                                          const Limits& limits) {
    const SampleFormat sample_format = features.has_alpha ? SampleFormat::rgba8 : SampleFormat::rgb8;
    const auto width = static_cast<std::uint32_t>(features.width);
    const auto height = static_cast<std::uint32_t>(features.height);
    auto working = reserve_decoded(width, height, sample_format, limits);
    if (!working) return pass_on(working);
    if (bytes.size() > *working) return unexpected(memory_limit_error());
    // A lossless picture is decoded into a picture of libwebp's own first,
    // 32-bit pixels and 17 rows of cache, before it is copied out: that must
    // fit what the picture and the file leave too.
    constexpr std::uint64_t lossless = 2;
    if (static_cast<std::uint64_t>(features.format) == lossless &&
        saturating_mul(4 * std::uint64_t{width}, std::uint64_t{height} + 17) > *working - bytes.size()) {
        return unexpected(memory_limit_error());
    }
    DecodedPicture picture = make_picture(width, height, sample_format);

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return unexpected(format_error("library version mismatch"));
    config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = picture.samples.data();
    config.output.u.RGBA.stride = static_cast<int>(static_cast<std::size_t>(width) * bytes_per_pixel(sample_format));
    config.output.u.RGBA.size = picture.samples.size();
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return unexpected(webp_failure(status));
    return picture;
}

DecodeResult<DecodedPicture> decode_first_frame(const std::vector<std::uint8_t>& bytes, const Limits& limits) {
    WebPData data{bytes.data(), bytes.size()};
    {
        // The animation decoder only says yes or no, and allocates its
        // canvases as soon as it is made; the demuxer tells a file cut short
        // from a damaged one and gives the canvas size to check first.
        WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
        std::unique_ptr<WebPDemuxer, DemuxDeleter> demuxer(WebPDemuxPartial(&data, &state));
        if (!demuxer || state == WEBP_DEMUX_PARSE_ERROR) return unexpected(format_error("invalid container"));
        if (state != WEBP_DEMUX_DONE) return unexpected(truncated_error());
        auto canvas = reserve_decoded(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH),
                                      WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT), SampleFormat::rgba8, limits);
        if (!canvas) return pass_on(canvas);
        if (bytes.size() > *canvas) return unexpected(memory_limit_error());
    }
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return unexpected(format_error("library version mismatch"));
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) return unexpected(format_error("invalid animation"));
    WebPAnimInfo info{};
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return unexpected(format_error("invalid animation"));
    if (info.frame_count == 0) return unexpected(format_error("the animation has no frames"));

    auto working = reserve_decoded(info.canvas_width, info.canvas_height, SampleFormat::rgba8, limits);
    if (!working) return pass_on(working);
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr) {
        return unexpected(format_error("invalid first frame"));
    }
    DecodedPicture picture = make_picture(info.canvas_width, info.canvas_height, SampleFormat::rgba8);
    std::memcpy(picture.samples.data(), canvas, picture.samples.size());
    return picture;
}

}  // namespace

DecodeResult<DecodedPicture> decode_webp(ByteSource& source, const Limits& limits) {
    auto head = read_up_to(source, size_header);
    if (!head) return pass_on(head);
    if (head->empty()) return unexpected(truncated_error());  // libwebp calls no data an invalid parameter
    WebPBitstreamFeatures features{};
    VP8StatusCode status = WebPGetFeatures(head->data(), head->size(), &features);
    // With this much of the file libwebp knows the size, or that the header
    // is damaged; it may still want more (a still picture's optional chunks).
    if (status != VP8_STATUS_OK && status != VP8_STATUS_NOT_ENOUGH_DATA) return unexpected(webp_failure(status));
    if (head->size() < size_header && status != VP8_STATUS_OK) return unexpected(truncated_error());
    if (features.width > 0 && features.height > 0) {
        // The least the picture can take: without alpha, unless the header
        // says otherwise; the decoders below check again.
        const SampleFormat sample_format =
            features.has_alpha || features.has_animation ? SampleFormat::rgba8 : SampleFormat::rgb8;
        auto working = reserve_decoded(static_cast<std::uint32_t>(features.width),
                                       static_cast<std::uint32_t>(features.height), sample_format, limits);
        if (!working) return pass_on(working);
        const std::uint64_t wanted = declared_size(*head);
        if (wanted != UINT64_MAX && wanted > *working) return unexpected(memory_limit_error());
    }

    // The rest of the container; a file that ends sooner is left to libwebp
    // to call cut short. A bare bitstream is read to the end of the file,
    // within the allowance.
    std::vector<std::uint8_t> bytes = std::move(*head);
    const std::uint64_t wanted = std::min(declared_size(bytes), limits.allowance + 1);
    if (wanted > bytes.size()) {
        auto more = read_more(source, bytes, wanted - bytes.size());
        if (!more) return pass_on(more);
    }
    if (bytes.size() > limits.allowance) return unexpected(memory_limit_error());

    status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) return unexpected(webp_failure(status));
    if (features.has_animation) return decode_first_frame(bytes, limits);
    return decode_still(bytes, features, limits);
}

}  // namespace kromadot
