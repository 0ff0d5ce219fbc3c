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
// ends early or is corrupt, and files cut short. Damaged ancillary chunks are
// dropped, as viewers do. Limits: width and height up to the format's own
// maximum; the decoded picture must fit the allowance, and libspng's limits
// on chunk size and on chunks kept in memory are set to what it leaves.
#include <spng.h>

#include <memory>
#include <optional>

#include "imageinput/decoders.hpp"

namespace kromadot {

namespace {

// The format allows up to 2^31 - 1 pixels each way; the allowance is what
// keeps a large picture out, not a guess at a sensible size.
constexpr std::uint32_t png_max_dimension = 0x7fffffff;

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

struct StreamState {
    ByteSource* source = nullptr;
    std::optional<DecodeError> failure;  // an operating-system read error
};

int read_stream(spng_ctx*, void* user, void* into, std::size_t length) {
    auto* state = static_cast<StreamState*>(user);
    auto n = read_some(*state->source, into, length);
    if (!n) {
        state->failure = std::move(n).error();
        return SPNG_IO_ERROR;
    }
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
    Layout layout = Layout::rgb8;
};

// What the picture is decoded to, given its header and whether a tRNS chunk
// is present.
Target choose_target(const spng_ihdr& header, bool has_trns) {
    const bool deep = header.bit_depth == 16;
    switch (header.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            if (has_trns) {
                return deep ? Target{SPNG_FMT_GA16, SPNG_DECODE_TRNS, Layout::gray_alpha16}
                            : Target{SPNG_FMT_GA8, SPNG_DECODE_TRNS, Layout::gray_alpha8};
            }
            return deep ? Target{SPNG_FMT_PNG, 0, Layout::gray16} : Target{SPNG_FMT_G8, 0, Layout::gray8};
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            return Target{SPNG_FMT_PNG, 0, deep ? Layout::gray_alpha16 : Layout::gray_alpha8};
        case SPNG_COLOR_TYPE_TRUECOLOR:
            if (has_trns) {
                return deep ? Target{SPNG_FMT_RGBA16, SPNG_DECODE_TRNS, Layout::rgba16}
                            : Target{SPNG_FMT_RGBA8, SPNG_DECODE_TRNS, Layout::rgba8};
            }
            return deep ? Target{SPNG_FMT_PNG, 0, Layout::rgb16} : Target{SPNG_FMT_RGB8, 0, Layout::rgb8};
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
            return deep ? Target{SPNG_FMT_RGBA16, 0, Layout::rgba16} : Target{SPNG_FMT_RGBA8, 0, Layout::rgba8};
        case SPNG_COLOR_TYPE_INDEXED:
        default:
            return has_trns ? Target{SPNG_FMT_RGBA8, SPNG_DECODE_TRNS, Layout::rgba8}
                            : Target{SPNG_FMT_RGB8, 0, Layout::rgb8};
    }
}

}  // namespace

DecodeResult<DecodedPicture> decode_png(ByteSource& source, const Limits& limits) {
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
    // The layout also depends on a tRNS chunk further on, which only ever
    // adds an alpha channel; the size without it is checked before any more
    // of the file is read.
    if (auto at_least = reserve_decoded(header.width, header.height, choose_target(header, false).layout, limits);
        !at_least) {
        return unexpected(std::move(at_least).error());
    }
    spng_trns trns{};
    const int trns_rc = spng_get_trns(ctx.get(), &trns);
    if (trns_rc != 0 && trns_rc != SPNG_ECHUNKAVAIL) return unexpected(spng_failure(trns_rc, state));
    const Target target = choose_target(header, trns_rc == 0);

    auto working = reserve_decoded(header.width, header.height, target.layout, limits);
    if (!working) return unexpected(std::move(working).error());
    const auto left = static_cast<std::size_t>(*working);
    spng_set_chunk_limits(ctx.get(), left, left);

    std::size_t size = 0;
    if (int rc = spng_decoded_image_size(ctx.get(), target.format, &size); rc != 0) {
        return unexpected(spng_failure(rc, state));
    }
    DecodedPicture picture = make_picture(header.width, header.height, target.layout);
    if (size != picture.samples.size()) return unexpected(format_error("unexpected decoded size"));
    if (int rc = spng_decode_image(ctx.get(), picture.samples.data(), size, target.format, target.flags); rc != 0) {
        return unexpected(spng_failure(rc, state));
    }
    return picture;
}

}  // namespace kromadot
