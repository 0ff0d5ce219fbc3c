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

// What the dithering leaves of the job's source raster. A caller that needs
// it no more lets the result be written over it (`overwrite`): a whole
// picture's worth of fresh memory less to ask for and fill. The returned
// job's source raster is then empty.
enum class SourceRaster { keep, overwrite };

// Floyd-Steinberg style error diffusion with the job's taps.
ConversionJob diffuse_error(ConversionJob job, SourceRaster source = SourceRaster::keep);

// Ordered dithering with the 8x8 Bayer matrix.
ConversionJob bayer_dither(ConversionJob job, SourceRaster source = SourceRaster::keep);

}  // namespace kromadot
