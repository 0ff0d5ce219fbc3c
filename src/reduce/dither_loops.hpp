// The pixel loops, written once and compiled once per search kernel. Each
// including file defines `BlockSearch` (a struct with a static
// `LaneMatch search(const PaletteLanes&, PaletteColor)`) first; everything
// here has internal linkage, so the two compilations never mix.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/fatal.hpp"
#include "common/types.hpp"
#include "reduce/color_search.hpp"
#include "reduce/dithering.hpp"
#include "reduce/palette_search.hpp"
#include "reduce/pixel_math.hpp"

namespace kromadot {
namespace {

// The block search over the whole palette: chunk by chunk, keeping the first
// chunk with the smallest f.
[[gnu::always_inline]] inline LaneMatch match_of(ChunkMins m, std::size_t base) {
    // first = j of `low`; last = 31 - (low five bits of `high`); they are the
    // same entry exactly when the two five-bit fields are each other's complement.
    return {base + static_cast<std::size_t>(m.low & 31), ((m.low ^ m.high) & 31) != 31};
}

[[gnu::always_inline]] inline LaneMatch search_lanes(const PaletteLanes& lanes, PaletteColor pixel) {
    const BlockSearch::Pixel loaded = BlockSearch::load(pixel);
    const ChunkMins first = BlockSearch::chunk(lanes, 0, loaded);
    LaneMatch match = match_of(first, 0);
    if (lanes.padded == search_chunk) [[likely]] {
        return match;
    }
    std::int32_t best = first.low >> 5;  // f of the best entry so far
    for (std::size_t base = search_chunk; base < lanes.padded; base += search_chunk) {
        const ChunkMins m = BlockSearch::chunk(lanes, base, loaded);
        const std::int32_t f = m.low >> 5;
        if (f < best) {
            best = f;
            match = match_of(m, base);
        } else if (f == best) {
            match.tie = true;
        }
    }
    return match;
}

[[gnu::always_inline]] inline std::size_t resolve(std::span<const PaletteColor> entries, PaletteColor pixel,
                                                  LaneMatch match) {
    if (!match.tie) [[likely]] {
        return match.first;
    }
    return break_tie(entries, pixel, squared_distance(pixel, entries[match.first]), match.first);
}

[[gnu::always_inline]] inline std::size_t search_index(std::span<const PaletteColor> entries,
                                                       const PaletteLanes& lanes, PaletteColor pixel) {
    if (!within_fast_limit(lanes, pixel)) [[unlikely]] {
        return nearest_index_exact(entries, pixel);
    }
    return resolve(entries, pixel, search_lanes(lanes, pixel));
}

// The low 8 bits of a working value, as the result raster keeps it.
[[gnu::always_inline]] inline std::uint8_t low_byte(std::int32_t v) { return static_cast<std::uint8_t>(v); }

// The 8x8 Bayer index matrix, row y mod 8 after row, column x mod 8 within a row.
constexpr std::array<std::uint8_t, 64> bayer_matrix = {
    0,  32, 8,  40, 2,  34, 10, 42,  //
    48, 16, 56, 24, 50, 18, 58, 26,  //
    12, 44, 4,  36, 14, 46, 6,  38,  //
    60, 28, 52, 20, 62, 30, 54, 22,  //
    3,  35, 11, 43, 1,  33, 9,  41,  //
    51, 19, 59, 27, 49, 17, 57, 25,  //
    15, 47, 7,  39, 13, 45, 5,  37,  //
    63, 31, 55, 23, 61, 29, 53, 21,
};

[[gnu::always_inline]] inline std::int32_t clamp_channel(std::int32_t v) {
    if (v < 0) return 0;
    if (v >= 255) return 255;
    return v;
}

// Ordered dithering: no pixel affects another, so each is read from the
// source and written to the result directly.
inline void bayer_rows(const ConversionJob& job, const PreparedPalette& palette, RgbRaster& result) {
    const std::uint32_t width = job.width;
    const std::span<const PaletteColor> entries = palette.entries;
    for (std::uint32_t y = 0; y < job.height; ++y) {
        const std::uint8_t* source = job.source.bytes.data() + std::size_t{y} * job.source.width * 3;
        std::uint8_t* out = result.bytes.data() + std::size_t{y} * width * 3;
        const std::uint8_t* matrix_row = bayer_matrix.data() + (y % 8) * 8;
        for (std::uint32_t x = 0; x < width; ++x) {
            // Source bytes are 0-255, so adding -32..31 cannot wrap.
            const std::int32_t offset = std::int32_t{matrix_row[x % 8]} - 32;
            const PaletteColor shifted{clamp_channel(source[x * 3] + offset), clamp_channel(source[x * 3 + 1] + offset),
                                       clamp_channel(source[x * 3 + 2] + offset)};
            const PaletteColor chosen = entries[search_index(entries, palette.lanes, shifted)];
            out[x * 3] = low_byte(chosen.r);
            out[x * 3 + 1] = low_byte(chosen.g);
            out[x * 3 + 2] = low_byte(chosen.b);
        }
    }
}

// Error diffusion without taps that reach anyone: each pixel on its own.
inline void map_rows(const ConversionJob& job, const PreparedPalette& palette, RgbRaster& result) {
    const std::uint32_t width = job.width;
    for (std::uint32_t y = 0; y < job.height; ++y) {
        const std::uint8_t* source = job.source.bytes.data() + std::size_t{y} * job.source.width * 3;
        std::uint8_t* out = result.bytes.data() + std::size_t{y} * width * 3;
        for (std::uint32_t x = 0; x < width; ++x) {
            const PaletteColor pixel{source[x * 3], source[x * 3 + 1], source[x * 3 + 2]};
            const PaletteColor chosen = palette.entries[search_index(palette.entries, palette.lanes, pixel)];
            out[x * 3] = low_byte(chosen.r);
            out[x * 3 + 1] = low_byte(chosen.g);
            out[x * 3 + 2] = low_byte(chosen.b);
        }
    }
}

// The working values of the rows that can still change: a ring of `slots`
// rows, row y in slot y mod slots, each slot holding the row's red, then
// green, then blue values.
struct WorkRows {
    std::unique_ptr<std::int32_t[]> values;
    std::uint32_t width = 0;
    std::uint32_t slots = 0;

    [[nodiscard]] std::int32_t* row(std::uint32_t y) const {
        return values.get() + std::size_t{y % slots} * 3 * width;
    }
};

// The second half of a pixel's visit: write the chosen colour over its value
// and hand the error on. `targets[t]` is the row that tap t reaches from this
// pixel's row, or null when that row receives no error.
[[gnu::always_inline]] inline void spread_error(std::int32_t* row, std::int32_t* const* targets, std::uint32_t x,
                                                std::uint32_t width, PaletteColor old, PaletteColor chosen,
                                                const DiffusionPlan& plan) {
    std::int32_t* red = row;
    std::int32_t* green = row + width;
    std::int32_t* blue = row + 2 * std::size_t{width};
    red[x] = chosen.r;
    green[x] = chosen.g;
    blue[x] = chosen.b;
    const std::int32_t er = wrapping_sub(old.r, chosen.r);
    const std::int32_t eg = wrapping_sub(old.g, chosen.g);
    const std::int32_t eb = wrapping_sub(old.b, chosen.b);
    // Any weight times a zero error gives a zero share (a NaN product counts as 0).
    if ((er | eg | eb) == 0) return;
    const double der = er;
    const double deg = eg;
    const double deb = eb;
    auto small = [](std::int32_t e) { return static_cast<std::uint32_t>(e) + (1u << 20) <= (2u << 20); };
    const bool plain_shares = plan.tame && small(er) && small(eg) && small(eb);
    const std::size_t tap_count = plan.taps.size();
    for (std::size_t t = 0; t < tap_count; ++t) {
        std::int32_t* target = targets[t];
        if (target == nullptr) continue;
        const DiffusionTap& tap = plan.taps[t];
        // 32-bit wrap, then unsigned: a negative column becomes huge, and
        // nx - 1 < width - 2 means 1 <= nx <= width - 2.
        const std::uint32_t nx = x + static_cast<std::uint32_t>(tap.dx);
        if (nx - 1 >= width - 2) continue;
        std::int32_t* r = target + nx;
        std::int32_t* g = r + width;
        std::int32_t* b = r + 2 * std::size_t{width};
        if (plain_shares) [[likely]] {
            // |weight * error| <= 2^30: the conversion truncates and cannot saturate.
            *r = wrapping_add(*r, static_cast<std::int32_t>(tap.weight * der));
            *g = wrapping_add(*g, static_cast<std::int32_t>(tap.weight * deg));
            *b = wrapping_add(*b, static_cast<std::int32_t>(tap.weight * deb));
        } else {
            *r = wrapping_add(*r, truncate_to_int32(tap.weight * der));
            *g = wrapping_add(*g, truncate_to_int32(tap.weight * deg));
            *b = wrapping_add(*b, truncate_to_int32(tap.weight * deb));
        }
    }
}

[[gnu::always_inline]] inline PaletteColor value_at(const std::int32_t* row, std::uint32_t x, std::uint32_t width) {
    return {row[x], row[std::size_t{width} + x], row[2 * std::size_t{width} + x]};
}

// One pixel's whole visit.
[[gnu::always_inline]] inline void diffuse_pixel(std::int32_t* row, std::int32_t* const* targets, std::uint32_t x,
                                                 std::uint32_t width, const PreparedPalette& palette,
                                                 const DiffusionPlan& plan) {
    const PaletteColor old = value_at(row, x, width);
    const PaletteColor chosen = palette.entries[search_index(palette.entries, palette.lanes, old)];
    spread_error(row, targets, x, width, old, chosen, plan);
}

// One step of a full band: the pixels of all its rows, which never reach one
// another within a step (plan_diffusion), searched side by side so that the
// processor works on all of them at once, then their errors handed on.
[[gnu::always_inline]] inline void diffuse_band_step(const std::array<std::int32_t*, diffusion_band>& rows,
                                                     std::int32_t* const* targets,
                                                     const std::array<std::uint32_t, diffusion_band>& columns,
                                                     std::uint32_t width, const PreparedPalette& palette,
                                                     const DiffusionPlan& plan) {
    std::array<PaletteColor, diffusion_band> old;
    bool all_fast = palette.lanes.padded == search_chunk;
    for (std::uint32_t r = 0; r < diffusion_band; ++r) {
        old[r] = value_at(rows[r], columns[r], width);
        all_fast = all_fast && within_fast_limit(palette.lanes, old[r]);
    }
    std::array<std::size_t, diffusion_band> chosen;
    if (all_fast) [[likely]] {
        std::array<LaneMatch, diffusion_band> matches;
        for (std::uint32_t r = 0; r < diffusion_band; ++r) {
            matches[r] = match_of(BlockSearch::chunk(palette.lanes, 0, BlockSearch::load(old[r])), 0);
        }
        for (std::uint32_t r = 0; r < diffusion_band; ++r) chosen[r] = resolve(palette.entries, old[r], matches[r]);
    } else {
        for (std::uint32_t r = 0; r < diffusion_band; ++r) {
            chosen[r] = search_index(palette.entries, palette.lanes, old[r]);
        }
    }
    for (std::uint32_t r = 0; r < diffusion_band; ++r) {
        spread_error(rows[r], targets + r * plan.taps.size(), columns[r], width, old[r], palette.entries[chosen[r]],
                     plan);
    }
}

// Error diffusion. Within a row each pixel waits for the one before it (the
// error it hands to the right), so a row alone runs at the speed of one
// search after another. Several rows are therefore visited together as a
// wavefront: in a band of diffusion_band rows, row r works on column
// s - r * lag at step s. The result is the same as row by row: a pixel's
// value when it is visited is its source value plus every share it has
// received by then, and shares are added with wrap-around, so their order
// does not matter; what matters is which sources are visited before it, and
// the lag keeps that as in row-by-row order for every tap (plan_diffusion).
// Bands follow each other in order.
inline void diffuse_rows(const ConversionJob& job, const PreparedPalette& palette, const DiffusionPlan& plan,
                         RgbRaster& result) {
    if (plan.taps.empty()) {
        map_rows(job, palette, result);
        return;
    }
    const std::uint32_t width = job.width;
    const std::uint32_t height = job.height;
    const std::int64_t above = plan.lowest_dy < 0 ? -std::int64_t{plan.lowest_dy} : 0;
    const std::int64_t below = plan.highest_dy > 0 ? plan.highest_dy : 0;
    // While a band is visited, rows from top - above to top + band - 1 + below can change.
    const std::int64_t needed = std::int64_t{diffusion_band} + above + below;
    WorkRows rows;
    rows.width = width;
    rows.slots = static_cast<std::uint32_t>(needed < height ? needed : height);
    try {
        rows.values = std::make_unique_for_overwrite<std::int32_t[]>(std::size_t{rows.slots} * 3 * width);
    } catch (const std::bad_alloc&) {
        fatal("out of memory");
    }

    std::uint32_t next_read = 0;   // the first row not yet taken from the source
    std::uint32_t next_write = 0;  // the first row not yet written to the result
    auto read_row = [&](std::uint32_t y) {
        const std::uint8_t* source = job.source.bytes.data() + std::size_t{y} * job.source.width * 3;
        std::int32_t* red = rows.row(y);
        std::int32_t* green = red + width;
        std::int32_t* blue = green + width;
        for (std::uint32_t x = 0; x < width; ++x) {
            red[x] = source[x * 3];
            green[x] = source[x * 3 + 1];
            blue[x] = source[x * 3 + 2];
        }
    };
    auto write_row = [&](std::uint32_t y) {
        const std::int32_t* red = rows.row(y);
        const std::int32_t* green = red + width;
        const std::int32_t* blue = green + width;
        std::uint8_t* out = result.bytes.data() + std::size_t{y} * width * 3;
        for (std::uint32_t x = 0; x < width; ++x) {
            out[x * 3] = low_byte(red[x]);
            out[x * 3 + 1] = low_byte(green[x]);
            out[x * 3 + 2] = low_byte(blue[x]);
        }
    };

    const std::size_t tap_count = plan.taps.size();
    std::vector<std::int32_t*> targets(std::size_t{diffusion_band} * tap_count);
    const std::int64_t lag = plan.lag;
    for (std::uint32_t top = 0; top < height; top += diffusion_band) {
        const std::uint32_t band = height - top < diffusion_band ? height - top : diffusion_band;
        // Rows above top - above are final: no source from here on reaches them.
        while (std::int64_t{next_write} < std::int64_t{top} - above) write_row(next_write++);
        const std::int64_t last_needed = std::int64_t{top} + band - 1 + below;
        while (next_read < height && std::int64_t{next_read} <= last_needed) read_row(next_read++);
        std::array<std::int32_t*, diffusion_band> band_rows{};
        for (std::uint32_t r = 0; r < band; ++r) {
            band_rows[r] = rows.row(top + r);
            for (std::size_t t = 0; t < tap_count; ++t) {
                // 32-bit wrap, then unsigned, as for columns: 1 <= ny <= height - 2.
                const std::uint32_t ny = top + r + static_cast<std::uint32_t>(plan.taps[t].dy);
                targets[r * tap_count + t] = ny - 1 < height - 2 ? rows.row(ny) : nullptr;
            }
        }
        const std::int64_t steps = std::int64_t{width} + (band - 1) * lag;
        for (std::int64_t s = 0; s < steps; ++s) {
            // Every row of the band is inside the picture at this step.
            if (band == diffusion_band && s >= (diffusion_band - 1) * lag && s < width) {
                std::array<std::uint32_t, diffusion_band> columns;
                for (std::uint32_t r = 0; r < diffusion_band; ++r) columns[r] = static_cast<std::uint32_t>(s - r * lag);
                diffuse_band_step(band_rows, targets.data(), columns, width, palette, plan);
                continue;
            }
            for (std::uint32_t r = 0; r < band; ++r) {
                const std::int64_t x = s - r * lag;
                if (x < 0 || x >= width) continue;
                diffuse_pixel(band_rows[r], targets.data() + r * tap_count, static_cast<std::uint32_t>(x), width,
                              palette, plan);
            }
        }
    }
    while (next_write < height) write_row(next_write++);
}

}  // namespace
}  // namespace kromadot
