// Colour reduction: the nearest palette colour, the channel planes and the
// two dithering methods.
#pragma once

#include <cstdint>
#include <functional>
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

// Where the result rows are made when they are written over the source: in
// the source raster's own bytes, which the returned job then holds as its
// result. A reader that follows the rows as they become final (see
// RowFlow) reads them here. Fatal when the source raster is not exactly
// the job's width by height, as the result would then go elsewhere.
const RgbRaster& result_rows_over_source(const ConversionJob& job);

// For dithering a source that is still being filled, top row first, and
// handing the result on while it is still being made. Either may be empty.
// The dithering may call them from any of its threads, each of the two
// from one thread at a time and in order, and the one while the other runs.
struct RowFlow {
    // Waits until the first `rows` rows of the source are there and says
    // whether they are. False means they never will be (the picture could
    // not be read to its end): the dithering then stops where it is and
    // leaves the result unfinished, for the caller to drop.
    std::function<bool(std::uint32_t rows)> source_ready;
    // Told, in order, each time more rows of the result are final: the
    // first `rows` of them. They do not change any more, and their place in
    // the source is no longer read.
    std::function<void(std::uint32_t rows)> result_ready;
};

// Floyd-Steinberg style error diffusion with the job's taps.
ConversionJob diffuse_error(ConversionJob job, SourceRaster source = SourceRaster::keep, const RowFlow& flow = {});

// Ordered dithering with the 8x8 Bayer matrix.
ConversionJob bayer_dither(ConversionJob job, SourceRaster source = SourceRaster::keep, const RowFlow& flow = {});

}  // namespace kromadot
