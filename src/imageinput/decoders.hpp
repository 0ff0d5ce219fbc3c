// One decoder per format, all with the same signature. Each lives in its own
// file (decode_png.cpp, ...), reads from the source, checks its header, calls
// reserve_decoded() before decoding any sample and returns the whole picture
// or an error value; it never crashes on damaged input.
//
// PNG and JPEG decode row by row, top row first, and can hand each row on as
// it is done (feed_png, feed_jpeg; see row_feed.hpp). Their decode_ function
// is the very same decoding with no one to hand the rows to.
#pragma once

#include "imageinput/byte_source.hpp"
#include "imageinput/decoded_picture.hpp"

namespace kromadot {

struct RowFeed;

using DecodeFunction = DecodeResult<DecodedPicture> (*)(ByteSource& source, const Limits& limits);

// An 8-bit RGB picture goes to `feed` (when not null) as it is decoded, and
// comes back with its samples empty; any other comes back whole.
using FeedFunction = DecodeResult<DecodedPicture> (*)(ByteSource& source, const Limits& limits, RowFeed* feed);
DecodeResult<DecodedPicture> feed_png(ByteSource& source, const Limits& limits, RowFeed* feed);
DecodeResult<DecodedPicture> feed_jpeg(ByteSource& source, const Limits& limits, RowFeed* feed);

DecodeResult<DecodedPicture> decode_png(ByteSource& source, const Limits& limits);
DecodeResult<DecodedPicture> decode_jpeg(ByteSource& source, const Limits& limits);
DecodeResult<DecodedPicture> decode_gif(ByteSource& source, const Limits& limits);
DecodeResult<DecodedPicture> decode_webp(ByteSource& source, const Limits& limits);
DecodeResult<DecodedPicture> decode_pnm(ByteSource& source, const Limits& limits);
DecodeResult<DecodedPicture> decode_tiff(ByteSource& source, const Limits& limits);
DecodeResult<DecodedPicture> decode_tga(ByteSource& source, const Limits& limits);
DecodeResult<DecodedPicture> decode_dds(ByteSource& source, const Limits& limits);
DecodeResult<DecodedPicture> decode_bmp(ByteSource& source, const Limits& limits);
DecodeResult<DecodedPicture> decode_ico(ByteSource& source, const Limits& limits);
DecodeResult<DecodedPicture> decode_hdr(ByteSource& source, const Limits& limits);
DecodeResult<DecodedPicture> decode_exr(ByteSource& source, const Limits& limits);
DecodeResult<DecodedPicture> decode_farbfeld(ByteSource& source, const Limits& limits);
DecodeResult<DecodedPicture> decode_qoi(ByteSource& source, const Limits& limits);

}  // namespace kromadot
