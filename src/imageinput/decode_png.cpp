// PNG through libspng, read straight from the source in small pieces.
//
// Reads every standard variant: gray at 1, 2, 4, 8 and 16 bits, gray-alpha,
// RGB and RGBA at 8 and 16 bits, palette pictures at 1 to 8 bits, interlaced
// or not. Low-depth gray is scaled to 8 bits; palettes become RGB8, or RGBA8
// when a tRNS chunk gives them transparency (likewise tRNS turns gray into
// gray-alpha and RGB into RGBA). 16-bit samples stay 16-bit, in the machine's
// byte order. No gamma or colour-profile correction is applied. An animated
// PNG yields its default image, the one a viewer without animation shows.
//
// Refused: damaged critical chunks (CRC or length), a compressed stream that
// ends early, is corrupt or fails its Adler-32 check, and files cut short,
// also after the picture data (the file is read up to IEND, as the CRC of the
// last IDAT chunk and the chunks after it come only there). Damaged ancillary
// chunks are dropped, as viewers do. Compressed data beyond the picture is
// ignored, unread, like viewers ignore it. Limits: width and height up to the
// format's own maximum; the decoded picture must fit the allowance, and
// libspng's limits on chunk size and on chunks kept in memory are set to what
// it leaves.
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "common/fatal.hpp"
#include "imageinput/buffered_reader.hpp"
#include "imageinput/decoders.hpp"
#include "imageinput/row_sink.hpp"

namespace kromadot {

namespace {

// The format allows up to 2^31 - 1 pixels each way; the allowance is what
// keeps a large picture out, not a guess at a sensible size.
constexpr std::uint32_t png_max_dimension = 0x7fffffff;

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// libspng stops inflating as soon as the last row is complete and drops
// the rest of the compressed stream unread, so the stream's Adler-32 trailer
// is checked only when it happens to sit in the same read as the last row.
// This check follows the IDAT chunks as the bytes pass by and inflates them
// once more, output dropped, up to the end of the stream, where zlib checks
// the trailer. It stops once the stream has given more than the picture
// holds: data beyond the picture is not decoded.
struct DataCheck {
    z_stream zlib{};
    bool started = false;
    bool finished = false;
    std::uint64_t expected = 0;  // filtered bytes of the picture, filter bytes included
    std::uint64_t produced = 0;
    std::optional<DecodeError> failure;
    // Where the reader is in the chunk stream.
    std::uint64_t to_skip = 8;  // signature, then each chunk's CRC
    std::array<std::uint8_t, 8> header{};
    std::size_t header_filled = 0;
    std::uint32_t data_left = 0;
    bool in_idat = false;
    std::array<std::uint8_t, 32768> scratch{};

    DataCheck() = default;
    DataCheck(const DataCheck&) = delete;
    DataCheck& operator=(const DataCheck&) = delete;
    ~DataCheck() {
        if (started) inflateEnd(&zlib);
    }
};

void inflate_data(DataCheck& check, const std::uint8_t* data, std::size_t length) {
    if (check.finished || check.failure) return;
    if (!check.started) {
        if (inflateInit(&check.zlib) != Z_OK) fatal("out of memory while loading the picture");
        check.started = true;
    }
    check.zlib.next_in = const_cast<Bytef*>(data);
    check.zlib.avail_in = static_cast<uInt>(length);
    while (check.zlib.avail_in > 0 && !check.finished) {
        check.zlib.next_out = check.scratch.data();
        check.zlib.avail_out = static_cast<uInt>(check.scratch.size());
        const int rc = inflate(&check.zlib, Z_NO_FLUSH);
        check.produced += check.scratch.size() - check.zlib.avail_out;
        if (rc == Z_STREAM_END || check.produced > check.expected) {
            check.finished = true;
        } else if (rc == Z_MEM_ERROR) {
            fatal("out of memory while loading the picture");
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            check.failure = format_error(spng_strerror(SPNG_EIDAT_STREAM));
            return;
        }
    }
}

// Follows the chunk structure over the bytes as libspng reads them, which
// it does in file order without skipping any.
void follow_chunks(DataCheck& check, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        if (check.to_skip > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(check.to_skip, length));
            check.to_skip -= n;
            data += n;
            length -= n;
        } else if (check.data_left > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(check.data_left, length));
            if (check.in_idat) inflate_data(check, data, n);
            check.data_left -= static_cast<std::uint32_t>(n);
            if (check.data_left == 0) check.to_skip = 4;
            data += n;
            length -= n;
        } else {
            const std::size_t n = std::min(check.header.size() - check.header_filled, length);
            std::memcpy(check.header.data() + check.header_filled, data, n);
            check.header_filled += n;
            data += n;
            length -= n;
            if (check.header_filled == check.header.size()) {
                check.header_filled = 0;
                check.data_left = load_u32be(check.header.data());
                check.in_idat = std::memcmp(check.header.data() + 4, "IDAT", 4) == 0;
                if (check.data_left == 0) check.to_skip = 4;
            }
        }
    }
}

// The filtered size of the picture: each row of each interlace pass with
// its filter byte.
std::uint64_t filtered_size(const spng_ihdr& header) {
    static constexpr int channels_of[7] = {1, 0, 3, 1, 2, 0, 4};
    const std::uint64_t bits = std::uint64_t{header.bit_depth} * channels_of[header.color_type % 7];
    const auto rows = [&](std::uint64_t width, std::uint64_t height) -> std::uint64_t {
        if (width == 0 || height == 0) return 0;
        return height * (1 + (width * bits + 7) / 8);
    };
    if (header.interlace_method == 0) return rows(header.width, header.height);
    static constexpr int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static constexpr int y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::uint64_t total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        total += rows((std::uint64_t{header.width} + dx[pass] - 1 - x0[pass]) / dx[pass],
                      (std::uint64_t{header.height} + dy[pass] - 1 - y0[pass]) / dy[pass]);
    }
    return total;
}

struct StreamState {
    ByteSource* source = nullptr;
    std::optional<DecodeError> failure;  // an operating-system read error
    DataCheck check;
};

int read_stream(spng_ctx*, void* user, void* into, std::size_t length) {
    auto* state = static_cast<StreamState*>(user);
    auto n = read_some(*state->source, into, length);
    if (!n) {
        state->failure = std::move(n).error();
        return SPNG_IO_ERROR;
    }
    follow_chunks(state->check, static_cast<const std::uint8_t*>(into), *n);
    return *n == length ? 0 : SPNG_IO_EOF;
}

DecodeError spng_failure(int code, const StreamState& state) {
    if (state.failure) return *state.failure;
    if (code == SPNG_IO_EOF || code == SPNG_EOF) return truncated_error();
    if (code == SPNG_EMEM) return memory_limit_error();
    if (code == SPNG_ECHUNK_LIMITS) return memory_limit_error();
    return format_error(spng_strerror(code));
}

struct Target {
    int format = 0;
    int flags = 0;
    SampleFormat sample_format = SampleFormat::rgb8;
};

// What the picture is decoded to, given its header and whether a tRNS chunk
// is present.
Target choose_target(const spng_ihdr& header, bool has_trns) {
    const bool deep = header.bit_depth == 16;
    switch (header.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            if (has_trns) {
                return deep ? Target{SPNG_FMT_GA16, SPNG_DECODE_TRNS, SampleFormat::gray_alpha16}
                            : Target{SPNG_FMT_GA8, SPNG_DECODE_TRNS, SampleFormat::gray_alpha8};
            }
            return deep ? Target{SPNG_FMT_PNG, 0, SampleFormat::gray16} : Target{SPNG_FMT_G8, 0, SampleFormat::gray8};
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            return Target{SPNG_FMT_PNG, 0, deep ? SampleFormat::gray_alpha16 : SampleFormat::gray_alpha8};
        case SPNG_COLOR_TYPE_TRUECOLOR:
            if (has_trns) {
                return deep ? Target{SPNG_FMT_RGBA16, SPNG_DECODE_TRNS, SampleFormat::rgba16}
                            : Target{SPNG_FMT_RGBA8, SPNG_DECODE_TRNS, SampleFormat::rgba8};
            }
            return deep ? Target{SPNG_FMT_PNG, 0, SampleFormat::rgb16} : Target{SPNG_FMT_RGB8, 0, SampleFormat::rgb8};
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
            return deep ? Target{SPNG_FMT_RGBA16, 0, SampleFormat::rgba16}
                        : Target{SPNG_FMT_RGBA8, 0, SampleFormat::rgba8};
        case SPNG_COLOR_TYPE_INDEXED:
        default:
            return has_trns ? Target{SPNG_FMT_RGBA8, SPNG_DECODE_TRNS, SampleFormat::rgba8}
                            : Target{SPNG_FMT_RGB8, 0, SampleFormat::rgb8};
    }
}

// The picture row by row into `out`, telling the sink of each; 0 or
// libspng's error code, as from spng_decode_image.
int decode_rows(spng_ctx* ctx, std::uint8_t* out, const spng_ihdr& header, const Target& target,
                const RowSink* sink) {
    if (int rc = spng_decode_image(ctx, nullptr, 0, target.format, target.flags | SPNG_DECODE_PROGRESSIVE); rc != 0) {
        return rc;
    }
    const std::size_t stride = std::size_t{header.width} * bytes_per_pixel(target.sample_format);
    for (std::uint32_t y = 0; y < header.height; ++y) {
        const int rc = spng_decode_row(ctx, out + y * stride, stride);
        if (rc != 0 && rc != SPNG_EOI) return rc;
        rows_done(sink, y + 1);
        if (rc == SPNG_EOI) return y + 1 == header.height ? 0 : SPNG_EOI;
    }
    return 0;
}

}  // namespace

DecodeResult<DecodedPicture> decode_png(ByteSource& source, const Limits& limits) {
    return feed_png(source, limits, nullptr);
}

DecodeResult<DecodedPicture> feed_png(ByteSource& source, const Limits& limits, const RowSink* sink) {
    std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(0));
    if (!ctx) return unexpected(memory_limit_error());
    StreamState state;
    state.source = &source;

    const auto whole_allowance = static_cast<std::size_t>(limits.allowance);
    spng_set_image_limits(ctx.get(), png_max_dimension, png_max_dimension);
    spng_set_chunk_limits(ctx.get(), whole_allowance, whole_allowance);
    // A damaged critical chunk ends the load; a damaged ancillary one is
    // skipped, as it cannot change the pixels.
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    if (int rc = spng_set_png_stream(ctx.get(), read_stream, &state); rc != 0) {
        return unexpected(spng_failure(rc, state));
    }

    spng_ihdr header{};
    if (int rc = spng_get_ihdr(ctx.get(), &header); rc != 0) return unexpected(spng_failure(rc, state));
    // The sample format also depends on a tRNS chunk further on, which only ever
    // adds an alpha channel; the size without it is checked before any more
    // of the file is read.
    if (auto at_least =
            reserve_decoded(header.width, header.height, choose_target(header, false).sample_format, limits);
        !at_least) {
        return pass_on(at_least);
    }
    spng_trns trns{};
    const int trns_rc = spng_get_trns(ctx.get(), &trns);
    if (trns_rc != 0 && trns_rc != SPNG_ECHUNKAVAIL) return unexpected(spng_failure(trns_rc, state));
    const Target target = choose_target(header, trns_rc == 0);

    auto working = reserve_decoded(header.width, header.height, target.sample_format, limits);
    if (!working) return pass_on(working);
    const auto left = static_cast<std::size_t>(*working);
    spng_set_chunk_limits(ctx.get(), left, left);

    std::size_t size = 0;
    if (int rc = spng_decoded_image_size(ctx.get(), target.format, &size); rc != 0) {
        return unexpected(spng_failure(rc, state));
    }
    DecodedPicture picture = make_picture(header.width, header.height, target.sample_format);
    if (size != picture.samples.size()) return unexpected(format_error("unexpected decoded size"));
    state.check.expected = filtered_size(header);
    if (target.sample_format == SampleFormat::rgb8 && header.interlace_method == 0) {
        // Rows come out top first: each goes to the sink, if any, as it is
        // done. The same way with or without one, so that what is proven of
        // one holds for the other.
        if (int rc = decode_rows(ctx.get(), begin_rows(sink, picture), header, target, sink); rc != 0) {
            return unexpected(spng_failure(rc, state));
        }
    } else if (int rc = spng_decode_image(ctx.get(), picture.samples.data(), size, target.format, target.flags);
               rc != 0) {
        return unexpected(spng_failure(rc, state));
    }
    // The rest of the file, up to IEND: the last IDAT chunk's CRC, any
    // further IDAT chunks and the chunks after the picture.
    if (int rc = spng_decode_chunks(ctx.get()); rc != 0) return unexpected(spng_failure(rc, state));
    if (state.check.failure) return unexpected(*state.check.failure);
    return picture;
}

}  // namespace kromadot
