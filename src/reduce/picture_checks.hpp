// The checks every pass over a picture makes before it starts, shared by the
// channel planes and the dithering loops so that both stop at the same
// conditions.
#pragma once

#include <cstdint>

#include "common/types.hpp"

namespace kromadot {

// Pixel indices are unsigned 32-bit numbers: a picture of 2^32 pixels or more
// would make them wrap onto other pixels.
inline constexpr std::uint64_t max_pixels = std::uint64_t{1} << 32;

// Fatal unless every pixel (x, y) with x < width and y < height lies inside
// the source raster and width * height is below max_pixels.
void check_source(const RgbRaster& source, std::uint32_t width, std::uint32_t height);

// A zero-filled raster of width * height pixels; fatal if width * 3 * height
// overflows 64 bits (or the memory).
[[nodiscard]] RgbRaster new_result_raster(std::uint32_t width, std::uint32_t height);

// Whether a dithering method can write its result over the job's source
// raster: the source is exactly the job's width * height pixels.
[[nodiscard]] bool source_fits_result(const ConversionJob& job);

}  // namespace kromadot
