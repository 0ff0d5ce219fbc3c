// A deliberately plain second version of the colour search and of both
// dithering methods: no prepared palette, no vectors of lanes, no fast paths.
// The randomized tests hold the tool's fast code against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/types.hpp"

namespace kromadot::reference {

std::size_t nearest_index(std::span<const PaletteColor> palette, PaletteColor pixel);

// How many entries share the smallest squared distance (more than one: the
// HSV key decides).
std::size_t nearest_ties(std::span<const PaletteColor> palette, PaletteColor pixel);

// Result rasters of the two methods for a job whose source, width and height are set.
RgbRaster diffuse(const ConversionJob& job);
RgbRaster bayer(const ConversionJob& job);

}  // namespace kromadot::reference
