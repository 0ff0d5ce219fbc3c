/*
 * Answers the colour-reduction calls without reading a pixel: jobs come back as given,
 * split_planes yields empty planes, and nearest_color returns a reference into the caller's
 * palette.
 */
#include "reduce/reduce.hpp"

#include "common/fatal.hpp"

namespace kromadot {

// Placeholders until colour reduction lands.
const PaletteColor& nearest_color(std::span<const PaletteColor> palette, PaletteColor) {
    if (palette.empty()) fatal("empty palette");
    return palette[0];
}
ChannelPlanes split_planes(const RgbRaster&, std::uint32_t, std::uint32_t) { return {}; }
ConversionJob pack_planes(ChannelPlanes, ConversionJob job) { return job; }
ConversionJob diffuse_error(ConversionJob job) { return job; }
ConversionJob bayer_dither(ConversionJob job) { return job; }

}  // namespace kromadot
