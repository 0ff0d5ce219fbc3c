// Stand-ins for the our own decoders that are not written yet; each one is
// removed from this file when its real decoder file lands.
#include "imageinput/decoders.hpp"

namespace kromadot {

DecodeResult<DecodedPicture> decode_hdr(ByteSource&, const Limits&) {
    return unexpected(unsupported_feature("(decoder not built yet)"));
}

}  // namespace kromadot
