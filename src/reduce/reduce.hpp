// Colour reduction: the nearest palette colour, the channel planes and the
// two dithering methods.
#pragma once

#include <cstdint>
#include <span>

#include "common/types.hpp"

namespace kromadot {

// The palette entry one pixel becomes: smallest squared RGB distance, then
// the smallest HSV key among ties, then the first in the palette. An empty
// palette is fatal.
const PaletteColor& nearest_color(std::span<const PaletteColor> palette, PaletteColor pixel);

ChannelPlanes split_planes(const RgbRaster& source, std::uint32_t width, std::uint32_t height);
ConversionJob pack_planes(ChannelPlanes planes, ConversionJob job);

// Floyd-Steinberg style error diffusion with the job's taps.
ConversionJob diffuse_error(ConversionJob job);

// Ordered dithering with the 8x8 Bayer matrix.
ConversionJob bayer_dither(ConversionJob job);

}  // namespace kromadot
