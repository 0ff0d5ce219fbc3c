// Farbfeld: the magic "farbfeld", width and height as big-endian 32-bit
// numbers, then every pixel as red, green, blue, alpha in big-endian 16-bit
// samples, rows from the top. Decodes to RGBA 16 in the machine's order.
// Refuses a picture with zero width or height (nothing to convert). The pixel
// data goes straight into the picture, so the decoder needs no working memory
// beyond the picture itself; bytes after the pixels are ignored.
#include <cstring>

#include "imageinput/buffered_reader.hpp"
#include "imageinput/decoders.hpp"

namespace kromadot {

DecodeResult<DecodedPicture> decode_farbfeld(ByteSource& source, const Limits& limits) {
    std::uint8_t header[16];
    if (auto ok = read_exact(source, header, sizeof header); !ok) return pass_on(ok);
    if (std::memcmp(header, "farbfeld", 8) != 0) return unexpected(format_error("no farbfeld signature"));
    const std::uint32_t width = load_u32be(header + 8);
    const std::uint32_t height = load_u32be(header + 12);
    if (width == 0 || height == 0) return unexpected(format_error("zero width or height"));

    if (auto room = reserve_decoded(width, height, SampleFormat::rgba16, limits); !room) return pass_on(room);
    const std::uint64_t size = saturating_mul(saturating_mul(width, height), 8);
    if (auto ok = require_left(source, size); !ok) return pass_on(ok);

    DecodedPicture picture = make_picture(width, height, SampleFormat::rgba16);
    if (auto ok = read_exact(source, picture.samples.data(), picture.samples.size()); !ok) return pass_on(ok);
    std::uint8_t* p = picture.samples.data();
    for (std::size_t i = 0; i < picture.samples.size(); i += 2) store_u16(p + i, load_u16be(p + i));
    return picture;
}

}  // namespace kromadot
