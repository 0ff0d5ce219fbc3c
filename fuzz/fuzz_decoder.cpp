// One picture decoder fed arbitrary bytes, then the conversion to 8-bit RGB,
// exactly as a load does after opening the file. Built once per format with
// KROMADOT_FUZZ_DECODER naming the decode function. PNG and JPEG hand their
// rows to a feed as a conversion has them do, and the rows are taken from it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <span>

#include "imageinput/decoders.hpp"
#include "imageinput/load_picture.hpp"
#include "imageinput/row_feed.hpp"

namespace {

// The program's own allowance: a smaller one would turn away the pictures
// whose decoding needs the most memory before the libraries saw them.
constexpr std::uint64_t fuzz_allowance = kromadot::Limits{}.allowance;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kromadot::ByteSource source = kromadot::memory_source(std::span<const std::uint8_t>(data, size));
    kromadot::Limits limits;
    limits.allowance = fuzz_allowance;
    const kromadot::DecodeFunction decode = kromadot::KROMADOT_FUZZ_DECODER;
    const kromadot::FeedFunction feeder = decode == kromadot::decode_png    ? kromadot::feed_png
                                          : decode == kromadot::decode_jpeg ? kromadot::feed_jpeg
                                                                            : nullptr;
    kromadot::RowFeed feed;
    const kromadot::RowSink sink = kromadot::row_sink(feed);
    auto decoded = feeder != nullptr ? feeder(source, limits, &sink) : decode(source, limits);
    kromadot::end_feed(feed);
    if (std::optional<kromadot::RgbRaster> fed = kromadot::wait_for_picture(feed)) {
        // Every row it reported lies inside the picture, and a success reported every row.
        if (feed.rows_ready > fed->height) __builtin_trap();
        if (decoded && feed.rows_ready != fed->height) __builtin_trap();
        if (fed->bytes.size() < static_cast<std::size_t>(fed->width) * fed->height * 3) __builtin_trap();
        if (decoded) decoded->samples = std::move(fed->bytes);
    }
    if (!decoded) {
        // Every failure must turn into a non-empty text for the user.
        if (kromadot::decode_error_text(decoded.error(), "Fuzz").empty()) __builtin_trap();
        return 0;
    }
    const kromadot::DecodedPicture& picture = *decoded;
    const std::uint64_t expected =
        static_cast<std::uint64_t>(picture.width) * picture.height * kromadot::bytes_per_pixel(picture.sample_format);
    if (expected > fuzz_allowance) __builtin_trap();  // the allowance was not checked
    // A decoder that reports success must have written every sample its
    // size needs: the loader turns a short one away, but only as a
    // picture of the wrong dimensions, which would hide the decoder's fault.
    if (picture.samples.size() < expected) __builtin_trap();
    // The allowance bounds the decoded picture, not its 8-bit RGB copy: a grey
    // picture that fills it converts to three times as much. Such pictures are
    // decoded above but not converted, so that the fuzzers' limit on a single
    // allocation stays the allowance and still catches a decoder that goes
    // beyond it; the conversion is the same loop at every size.
    if (static_cast<std::uint64_t>(picture.width) * picture.height * 3 > fuzz_allowance) return 0;
    const kromadot::RgbRaster raster = kromadot::convert_to_rgb8(picture);
    if (raster.bytes.size() != static_cast<std::size_t>(picture.width) * picture.height * 3) __builtin_trap();
    return 0;
}
