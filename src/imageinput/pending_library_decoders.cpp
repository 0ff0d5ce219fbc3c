// Stand-ins for the library-backed decoders that are not written yet; each one is
// removed from this file when its real decoder file lands.
#include "imageinput/decoders.hpp"

namespace kromadot {

DecodeResult<DecodedPicture> decode_tiff(ByteSource&, const Limits&) {
    return unexpected(unsupported_feature("(decoder not built yet)"));
}

DecodeResult<DecodedPicture> decode_exr(ByteSource&, const Limits&) {
    return unexpected(unsupported_feature("(decoder not built yet)"));
}

DecodeResult<DecodedPicture> decode_qoi(ByteSource&, const Limits&) {
    return unexpected(unsupported_feature("(decoder not built yet)"));
}

}  // namespace kromadot
