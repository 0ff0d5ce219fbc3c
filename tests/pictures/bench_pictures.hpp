// The pictures the benchmarks convert, generated from fixed seeds so that
// every run measures the same pixels. Photos are mostly smooth areas and
// grain, which cost the dithering differently than noise does, so each kind
// is measured on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/types.hpp"

namespace kromadot::bench {

enum class PictureKind {
    photo_like,  // gradients, hard-edged objects and coarse uniform noise
    smooth,      // a plasma-like field: slow colour waves, no noise at all
    grainy,      // the smooth field with sensor-like Gaussian grain (sigma 6)
};

// "photo_like", "smooth" or "grainy".
[[nodiscard]] std::optional<PictureKind> picture_kind_named(std::string_view name);
[[nodiscard]] std::string_view name_of(PictureKind kind);

// A picture of the kind; the waves scale with the size, so a 48-megapixel
// picture looks like a 12-megapixel one with more pixels.
[[nodiscard]] RgbRaster bench_picture(PictureKind kind, std::uint32_t width, std::uint32_t height);

}  // namespace kromadot::bench
