#include <algorithm>
#include <cmath>
#include <limits>

#include "common/fatal.hpp"
#include "reduce/color_search.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

namespace {

// |difference| truncated toward zero into a signed 64-bit number, saturating,
// NaN giving 0.
std::int64_t truncate_to_int64(float v) {
    if (std::isnan(v)) return 0;
    // 2^63 is exact in a float; anything at or beyond it saturates.
    constexpr float limit = 9223372036854775808.0f;
    if (v >= limit) return std::numeric_limits<std::int64_t>::max();
    if (v < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// A square that would overflow saturates: wrapping could turn a huge
// difference into a small key and let a far colour win the tie.
std::int64_t saturating_square(std::int64_t v) {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(v, v, &out)) return std::numeric_limits<std::int64_t>::max();
    return out;
}

std::int64_t saturating_sum(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::max();
    return out;
}

}  // namespace

Hsv hsv_of(PaletteColor c) {
    const float r = static_cast<float>(c.r) / 255.0f;
    const float g = static_cast<float>(c.g) / 255.0f;
    const float b = static_cast<float>(c.b) / 255.0f;
    const float max = std::max(r, std::max(g, b));
    const float min = std::min(r, std::min(g, b));
    const float delta = max - min;
    float h = 0.0f;
    if (delta == 0.0f) {
        h = 0.0f;
    } else if (max == r) {
        // fmod keeps the dividend's sign: reds leaning to blue get negative hues.
        h = 60.0f * std::fmod((g - b) / delta, 6.0f);
    } else if (max == g) {
        h = 60.0f * ((b - r) / delta + 2.0f);
    } else {
        h = 60.0f * ((r - g) / delta + 4.0f);
    }
    const float s = max == 0.0f ? 0.0f : delta / max;
    return {h, s, max};
}

std::int64_t hsv_key(const Hsv& pixel, const Hsv& entry) {
    const std::int64_t dh = truncate_to_int64(std::fabs(pixel.h - entry.h));
    const std::int64_t ds = truncate_to_int64(std::fabs(pixel.s - entry.s));
    const std::int64_t dv = truncate_to_int64(std::fabs(pixel.v - entry.v));
    return saturating_sum(saturating_sum(saturating_square(dh), saturating_square(ds)), saturating_square(dv));
}

std::size_t break_tie(std::span<const PaletteColor> palette, PaletteColor pixel, std::uint64_t best,
                      std::size_t first) {
    const Hsv p = hsv_of(pixel);
    std::size_t chosen = first;
    std::int64_t chosen_key = hsv_key(p, hsv_of(palette[first]));
    for (std::size_t i = first + 1; i < palette.size(); ++i) {
        if (squared_distance(pixel, palette[i]) != best) continue;
        const std::int64_t key = hsv_key(p, hsv_of(palette[i]));
        // Strictly smaller only: the earlier entry keeps an equal key.
        if (key < chosen_key) {
            chosen = i;
            chosen_key = key;
        }
    }
    return chosen;
}

// Kept as it is: doc/contract.md, 'The colour search'.
std::size_t nearest_index_exact(std::span<const PaletteColor> palette, PaletteColor pixel) {
    // One pass: the smallest distance, its first entry and whether another
    // entry has it too.
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    std::size_t first = 0;
    bool tie = false;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const std::uint64_t d = squared_distance(pixel, palette[i]);
        if (d < best) {
            best = d;
            first = i;
            tie = false;
        } else if (d == best) {
            tie = true;
        }
    }
    if (!tie) return first;
    return break_tie(palette, pixel, best, first);
}

const PaletteColor& nearest_color(std::span<const PaletteColor> palette, PaletteColor pixel) {
    if (palette.empty()) fatal("empty palette");
    // A single call has no time to lay the palette out for the block search
    // (the dithering methods do that once per picture): plain integers it is.
    return palette[nearest_index_exact(palette, pixel)];
}

}  // namespace kromadot
