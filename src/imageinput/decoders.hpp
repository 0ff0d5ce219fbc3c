// One decoder per format, all with the same signature. Each lives in its own
// file (decode_png.cpp, ...), reads from the source, checks its header, calls
// reserve_decoded() before decoding any sample and returns the whole picture
// or an error value; it never crashes on damaged input.
#pragma once

#include "imageinput/byte_source.hpp"
#include "imageinput/decoded_picture.hpp"
#include "imageinput/row_feed.hpp"

namespace kromadot {

// `feed`, when given, gets the rows as they are decoded, by the decoders
// that can give them in order (JPEG and PNG); the others ignore it.
using DecodeFunction = DecodeResult<DecodedPicture> (*)(ByteSource& source, const Limits& limits, RowFeed* feed);

DecodeResult<DecodedPicture> decode_png(ByteSource& source, const Limits& limits, RowFeed* feed = nullptr);
DecodeResult<DecodedPicture> decode_jpeg(ByteSource& source, const Limits& limits, RowFeed* feed = nullptr);
DecodeResult<DecodedPicture> decode_gif(ByteSource& source, const Limits& limits, RowFeed* feed = nullptr);
DecodeResult<DecodedPicture> decode_webp(ByteSource& source, const Limits& limits, RowFeed* feed = nullptr);
DecodeResult<DecodedPicture> decode_pnm(ByteSource& source, const Limits& limits, RowFeed* feed = nullptr);
DecodeResult<DecodedPicture> decode_tiff(ByteSource& source, const Limits& limits, RowFeed* feed = nullptr);
DecodeResult<DecodedPicture> decode_tga(ByteSource& source, const Limits& limits, RowFeed* feed = nullptr);
DecodeResult<DecodedPicture> decode_dds(ByteSource& source, const Limits& limits, RowFeed* feed = nullptr);
DecodeResult<DecodedPicture> decode_bmp(ByteSource& source, const Limits& limits, RowFeed* feed = nullptr);
DecodeResult<DecodedPicture> decode_ico(ByteSource& source, const Limits& limits, RowFeed* feed = nullptr);
DecodeResult<DecodedPicture> decode_hdr(ByteSource& source, const Limits& limits, RowFeed* feed = nullptr);
DecodeResult<DecodedPicture> decode_exr(ByteSource& source, const Limits& limits, RowFeed* feed = nullptr);
DecodeResult<DecodedPicture> decode_farbfeld(ByteSource& source, const Limits& limits, RowFeed* feed = nullptr);
DecodeResult<DecodedPicture> decode_qoi(ByteSource& source, const Limits& limits, RowFeed* feed = nullptr);

}  // namespace kromadot
