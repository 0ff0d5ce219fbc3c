// One decoder per format, all with the same signature. Each lives in its own
// file (decode_png.cpp, ...), reads from the source, checks its header, calls
// reserve_decoded() before decoding any sample and returns the whole picture
// or an error value; it never crashes on damaged input.
//
// PNG and JPEG decode row by row, top row first, and can hand each row on as
// it is done (feed_png, feed_jpeg; see row_sink.hpp). Their decode_ function
// is the very same decoding with no one to hand the rows to.
#pragma once

#include "imageinput/byte_source.hpp"
#include "imageinput/decoded_picture.hpp"
#include "imageinput/row_sink.hpp"

namespace kromadot {

using DecodeFunction = DecodeResult<DecodedPicture> (*)(ByteSource& source, const Limits& limits);

// An 8-bit RGB picture goes to `sink` (when not null) as it is decoded, and
// comes back with its samples empty; any other comes back whole.
using FeedFunction = DecodeResult<DecodedPicture> (*)(ByteSource& source, const Limits& limits, const RowSink* sink);
// decode_<format> for every format of formats.cmake with a decoder, and
// feed_<format> for those with a feed.
#define KROMADOT_DECODER(format, kind) \
    DecodeResult<DecodedPicture> decode_##format(ByteSource& source, const Limits& limits);
#define KROMADOT_FEED(format) \
    DecodeResult<DecodedPicture> feed_##format(ByteSource& source, const Limits& limits, const RowSink* sink);
#include "imageinput/formats.inc"

}  // namespace kromadot
