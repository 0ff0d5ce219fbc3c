// Helpers for the colour-reduction tests: pictures and jobs built in code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "common/types.hpp"
#include "settings/settings.hpp"

namespace kromadot {

// Readable failure messages instead of byte dumps.
inline void PrintTo(const PaletteColor& c, std::ostream* os) { *os << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

}  // namespace kromadot

namespace kromadot::testing_support {

inline std::vector<PaletteColor> builtin_palette() {
    return build_conversion_job(builtin_palette_text, builtin_kernel_text).job.palette;
}

inline std::vector<DiffusionTap> builtin_taps() {
    return build_conversion_job(builtin_palette_text, builtin_kernel_text).job.taps;
}

// A raster from pixels given row by row.
inline RgbRaster raster_of(std::uint32_t width, std::uint32_t height, const std::vector<PaletteColor>& pixels) {
    RgbRaster r;
    r.width = width;
    r.height = height;
    for (const PaletteColor& p : pixels) {
        r.bytes.push_back(static_cast<std::uint8_t>(p.r));
        r.bytes.push_back(static_cast<std::uint8_t>(p.g));
        r.bytes.push_back(static_cast<std::uint8_t>(p.b));
    }
    return r;
}

inline ConversionJob job_of(RgbRaster source, std::vector<PaletteColor> palette, std::vector<DiffusionTap> taps) {
    ConversionJob job;
    job.width = source.width;
    job.height = source.height;
    job.source = std::move(source);
    job.palette = std::move(palette);
    job.taps = std::move(taps);
    return job;
}

inline PaletteColor pixel_at(const RgbRaster& r, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * r.width + x) * 3;
    return {r.bytes.at(at), r.bytes.at(at + 1), r.bytes.at(at + 2)};
}

// Small deterministic generator (xorshift64*), so every run sees the same cases.
struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed * 2685821657736338717u + 1) {}
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717u;
    }
    // Uniform in [lo, hi].
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
        return lo + static_cast<std::int64_t>(span == 0 ? next() : next() % span);
    }
    std::int32_t channel(std::int32_t lo, std::int32_t hi) { return static_cast<std::int32_t>(between(lo, hi)); }
};

}  // namespace kromadot::testing_support
