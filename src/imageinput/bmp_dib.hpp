// The bitmap inside an icon entry, shared by the BMP and ICO decoders.
#pragma once

#include "imageinput/byte_source.hpp"
#include "imageinput/decoded_picture.hpp"

namespace kromadot {

// Decodes a device-independent bitmap as an icon stores it: no file header,
// a header whose height counts the colour pixels and the 1-bit AND mask
// together, the palette, the colour pixels, then the mask. The result is
// RGBA 8 with alpha from the mask (set bits are transparent), or from the
// pixels themselves for 32-bit bitmaps whose fourth bytes are not all zero.
DecodeResult<DecodedPicture> decode_icon_bitmap(ByteSource& source, const Limits& limits);

}  // namespace kromadot
