// Error diffusion in the vector loops, through a few working rows.
//
// Each pixel in turn, left to right and top to bottom, becomes its nearest
// palette entry, and the difference (the error) is handed on to the pixels
// the taps reach, each tap adding its weight's share. The rule this file
// keeps: every value is the one the row-by-row visit over whole channel
// planes gives (diffuse_portable), byte for byte.
//
// Within a row each pixel waits for the one before it (the error it hands to
// the right), so a row alone runs at the speed of one search after another.
// Several rows are therefore visited together as a wavefront: in a band of
// diffusion_band rows, row r works on column s - r * lag at step s. The
// result is the same as row by row: a pixel's value when it is visited is its
// source value plus every share it has received by then, and shares are
// added with wrap-around, so their order does not matter; what matters is
// which sources are visited before it, and the lag keeps that as in
// row-by-row order for every tap (plan_diffusion).
//
// The working values are kept only for the rows that can still change (a
// ring, WorkRows): each row is read from the source when it is first needed
// and written to the result as soon as nothing can change it any more. Bands
// follow each other here on one thread (diffuse_one_thread); band_order.hpp
// visits them as a chain on several threads.
//
// From the top down: the working rows; the weights; spreading one pixel's
// error (spread_error); one step of a band (diffuse_band_step); a band laid
// out and visited (visit_band); the bands one after the other.
//
// Part of the vector loops (dither_loops.hpp): internal, and included inside
// each instruction set's target region, after vector_prologue.hpp.
#pragma once

#include "reduce/vector_prologue.hpp"  // first: every header the loops use
#include "reduce/vector_search.hpp"

namespace kromadot {
namespace {

// The working values of the rows that can still change: a ring of `slots`
// rows, row y in slot y mod slots. A pixel takes four 32-bit numbers, red,
// green, blue and a 0, so that one vector adds a tap's three shares.
struct WorkRows {
    std::unique_ptr<std::int32_t[]> values;
    std::uint32_t width = 0;
    std::uint32_t slots = 0;

    [[nodiscard]] std::int32_t* row(std::uint32_t y) const {
        return values.get() + std::size_t{y % slots} * 4 * width;
    }
};

[[gnu::always_inline]] inline __m128i load_pixel(const std::int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

[[gnu::always_inline]] inline void store_pixel(std::int32_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Where the taps of one band row lead.
struct RowTaps {
    std::int32_t* row = nullptr;              // the row's working values
    std::int32_t* const* targets = nullptr;   // per tap, the row it reaches, or null
    const std::ptrdiff_t* offsets = nullptr;  // per tap, its target's distance from the pixel
    // In columns inside_first .. inside_first + inside_count - 1 every tap
    // lands inside the picture, and `offsets` holds.
    std::uint32_t inside_first = 0;
    std::uint32_t inside_count = 0;
};

// The weights of the taps, spread over vector lanes once for the whole
// picture when their number is fixed, else taken from the plan each time;
// and, for short weights, as single-precision lanes two taps at a time.
template <class Simd, std::size_t Taps>
struct TapWeights {
    typename Simd::Weight lanes[Taps];
    typename Simd::FloatPair pairs[(Taps + 1) / 2];

    explicit TapWeights(const DiffusionPlan& plan) {
        for (std::size_t t = 0; t < Taps; ++t) lanes[t] = Simd::weight(plan.taps[t].weight);
        for (std::size_t t = 0; t < Taps; t += 2) {
            pairs[t / 2] = Simd::float_pair(plan.taps[t].weight, t + 1 < Taps ? plan.taps[t + 1].weight : 0.0);
        }
    }
    [[gnu::always_inline]] typename Simd::Weight of(const DiffusionPlan&, std::size_t t) const { return lanes[t]; }
};

template <class Simd>
struct TapWeights<Simd, 0> {
    explicit TapWeights(const DiffusionPlan&) {}
    [[gnu::always_inline]] static typename Simd::Weight of(const DiffusionPlan& plan, std::size_t t) {
        return Simd::weight(plan.taps[t].weight);
    }
};

[[gnu::always_inline]] inline void add_to_pixel(std::int32_t* p, __m128i share) {
    store_pixel(p, _mm_add_epi32(load_pixel(p), share));
}

// A pixel's error is handed on in one of three ways, the fastest that is
// exact for it; where more than one is, they give the same numbers.
//   add_float_shares      single precision, two taps a vector: for a pixel
//                         within the fast limit, short weights and every tap
//                         inside the picture (the built-in case);
//   add_double_shares     double precision, one tap a vector: wherever no
//                         share can pass 32 bits;
//   add_saturated_shares  channel by channel, each share saturated to 32
//                         bits as the plain loops do: for the rest.

// |error| < 32767 + 512 < 2^16 (a pixel within the fast limit, an entry of
// the fast palette) and short weights: each product is exact in single
// precision and below 2^31. Every tap lands inside (`offsets` holds).
template <class Simd, std::size_t Taps>
[[gnu::always_inline]] inline void add_float_shares(const RowTaps& taps, std::int32_t* here, __m128i error,
                                                    const TapWeights<Simd, Taps>& weights) {
    static_assert(Taps != 0, "the pairs of weights exist for a fixed tap count only");
    const typename Simd::FloatError error_floats = Simd::to_floats(error);
#pragma GCC unroll 4
    for (std::size_t t = 0; t < Taps; t += 2) {
        __m128i first;
        __m128i second;
        Simd::float_shares(error_floats, weights.pairs[t / 2], first, second);
        add_to_pixel(here + taps.offsets[t], first);
        if (t + 1 < Taps) add_to_pixel(here + taps.offsets[t + 1], second);
    }
}

// Every |error| <= 2^20 and every weight bounded: |weight * error| <= 2^30,
// so the conversions truncate and cannot saturate, and the fourth lane stays
// 0 (a finite weight times 0). `x` is the pixel's column.
template <class Simd, std::size_t Taps, bool TapsInside>
[[gnu::always_inline]] inline void add_double_shares(const RowTaps& taps, std::int32_t* here, std::uint32_t x,
                                                     std::uint32_t width, __m128i error, const DiffusionPlan& plan,
                                                     const TapWeights<Simd, Taps>& weights) {
    const std::size_t tap_count = Taps != 0 ? Taps : plan.taps.size();
    const typename Simd::Error error_doubles = Simd::to_doubles(error);
    if (TapsInside || x - taps.inside_first < taps.inside_count) [[likely]] {
#pragma GCC unroll 4
        for (std::size_t t = 0; t < tap_count; ++t) {
            add_to_pixel(here + taps.offsets[t], Simd::share(error_doubles, weights.of(plan, t)));
        }
        return;
    }
    for (std::size_t t = 0; t < tap_count; ++t) {
        std::int32_t* target = taps.targets[t];
        if (target == nullptr) continue;
        // 32-bit wrap, then unsigned: a negative column becomes huge, and
        // nx - 1 < width - 2 means 1 <= nx <= width - 2.
        const std::uint32_t nx = x + static_cast<std::uint32_t>(plan.taps[t].dx);
        if (nx - 1 >= width - 2) continue;
        add_to_pixel(target + 4 * std::size_t{nx}, Simd::share(error_doubles, weights.of(plan, t)));
    }
}

// Any error and any weights, as the plain loops hand them on.
template <std::size_t Taps>
[[gnu::always_inline]] inline void add_saturated_shares(const RowTaps& taps, std::uint32_t x, std::uint32_t width,
                                                        __m128i error, const DiffusionPlan& plan) {
    const std::size_t tap_count = Taps != 0 ? Taps : plan.taps.size();
    const PaletteColor e = color_of(error);
    const double er = e.r;
    const double eg = e.g;
    const double eb = e.b;
    for (std::size_t t = 0; t < tap_count; ++t) {
        std::int32_t* target = taps.targets[t];
        if (target == nullptr) continue;
        const DiffusionTap& tap = plan.taps[t];
        const std::uint32_t nx = x + static_cast<std::uint32_t>(tap.dx);
        if (nx - 1 >= width - 2) continue;
        std::int32_t* p = target + 4 * std::size_t{nx};
        p[0] = wrapping_add(p[0], truncate_to_int32(tap.weight * er));
        p[1] = wrapping_add(p[1], truncate_to_int32(tap.weight * eg));
        p[2] = wrapping_add(p[2], truncate_to_int32(tap.weight * eb));
    }
}

// Whether every lane of `error` lies within -2^20..2^20: error + 2^20 <= 2^21
// as unsigned numbers (compared as signed ones with the sign bits flipped).
[[gnu::always_inline]] inline bool within_2_to_20(__m128i error) {
    const __m128i sign = _mm_set1_epi32(static_cast<std::int32_t>(0x80000000u));
    const __m128i moved = _mm_xor_si128(_mm_add_epi32(error, _mm_set1_epi32(1 << 20)), sign);
    return _mm_movemask_epi8(_mm_cmpgt_epi32(moved, _mm_xor_si128(_mm_set1_epi32(2 << 20), sign))) == 0;
}

// The second half of a pixel's visit: write the chosen colour over its value
// `old`, at `here` in its row, and hand the error on. What is known while
// compiling picks the way: `Taps`, the number of taps when it is fixed (4,
// the built-in count), else 0; `WithinFastLimit`, that the pixel was within
// the palette's fast limit (so its error is below 2^16); `TapsInside`, that
// every tap lands inside the picture. `short_weights` is the plan's, or true
// where that is known while compiling.
template <class Simd, std::size_t Taps, bool WithinFastLimit, bool TapsInside>
[[gnu::always_inline]] inline void spread_error(const RowTaps& taps, std::int32_t* here, std::uint32_t width,
                                                __m128i old, std::size_t chosen_index, const PreparedPalette& palette,
                                                const DiffusionPlan& plan, bool short_weights,
                                                const TapWeights<Simd, Taps>& weights) {
    const auto x = static_cast<std::uint32_t>((here - taps.row) / 4);  // its column
    const __m128i chosen = load_pixel(palette.entry_values.data() + 4 * chosen_index);
    const __m128i error = _mm_sub_epi32(old, chosen);  // wraps like the scalar difference
    store_pixel(here, chosen);
    if constexpr (WithinFastLimit && TapsInside && Taps != 0) {
        if (short_weights) [[likely]] {
            add_float_shares(taps, here, error, weights);
            return;
        }
    }
    // A pixel within the fast limit (at most 32767) and an entry of the fast
    // palette (at most 511) are within 2^20 of each other.
    if (plan.bounded_weights && (WithinFastLimit || within_2_to_20(error))) [[likely]] {
        add_double_shares<Simd, Taps, TapsInside>(taps, here, x, width, error, plan, weights);
        return;
    }
    add_saturated_shares<Taps>(taps, x, width, error, plan);
}

// One pixel's whole visit.
template <class Simd, std::size_t Taps>
[[gnu::always_inline]] inline void diffuse_pixel(const RowTaps& taps, std::uint32_t x, std::uint32_t width,
                                                 const PreparedPalette& palette, const DiffusionPlan& plan,
                                                 const TapWeights<Simd, Taps>& weights) {
    const __m128i old = load_pixel(taps.row + 4 * std::size_t{x});
    const std::size_t chosen = search_working_value<Simd>(palette.entries, palette.lanes, old);
    spread_error<Simd, Taps, false, false>(taps, taps.row + 4 * std::size_t{x}, width, old, chosen, palette, plan,
                                           plan.short_weights, weights);
}

// One step of a full band: the pixels of all its rows (`at`, one in each),
// which never reach one another within a step (plan_diffusion), searched side
// by side so that the processor works on all of them at once, then their
// errors handed on.
// `TapsInside`: every tap of every pixel lands inside the picture;
// `OneChunkShortWeights`: the palette is fast and a single chunk, and the
// plan has short weights.
template <class Simd, std::size_t Taps, bool TapsInside, bool OneChunkShortWeights>
[[gnu::always_inline]] inline void diffuse_band_step(const std::array<RowTaps, diffusion_band>& rows,
                                                     const std::array<std::int32_t*, diffusion_band>& at,
                                                     std::uint32_t width, const PreparedPalette& palette,
                                                     const DiffusionPlan& plan, const TapWeights<Simd, Taps>& weights) {
    __m128i old[diffusion_band];
#pragma GCC unroll 8
    for (std::uint32_t r = 0; r < diffusion_band; ++r) old[r] = load_pixel(at[r]);
    bool within = false;  // every pixel within the fast limit
    if constexpr (Simd::band_chunk) {
        within = Simd::band_within(palette.lanes.fast_limit, old);
    } else {
        __m128i outside = _mm_setzero_si128();
#pragma GCC unroll 8
        for (std::uint32_t r = 0; r < diffusion_band; ++r) {
            outside = _mm_or_si128(outside, outside_fast_limit(palette.lanes, old[r]));
        }
        within = _mm_movemask_epi8(outside) == 0;
    }
    const bool single_fast_chunk = OneChunkShortWeights || (palette.lanes.fast && palette.lanes.padded == search_chunk);
    if (single_fast_chunk && within) [[likely]] {
        static_assert(diffusion_band == side_by_side_pixels, "one pixel of a band step to each lane");
        SideBySideMatches found;
        if constexpr (Simd::band_chunk) {
            Simd::band_matches(palette.lanes, old, found);
        } else {
#pragma GCC unroll 8
            for (std::uint32_t r = 0; r < diffusion_band; ++r) {
                // Within the limit every value fits 16 bits, so packing does not saturate.
                const LaneMatch match =
                    match_of(Simd::chunk(palette.lanes, 0, Simd::load(_mm_packs_epi32(old[r], old[r]))), 0);
                found.first[r] = static_cast<std::int32_t>(match.first);
                found.ties |= static_cast<unsigned>(match.tie) << r;
            }
        }
#pragma GCC unroll 8
        for (std::uint32_t r = 0; r < diffusion_band; ++r) {
            const auto first = static_cast<std::size_t>(found.first[r]);
            const std::size_t chosen =
                (found.ties >> r & 1u) != 0 ? resolve(palette.entries, color_of(old[r]), {first, true}) : first;
            spread_error<Simd, Taps, true, TapsInside>(rows[r], at[r], width, old[r], chosen, palette, plan,
                                                       OneChunkShortWeights || plan.short_weights, weights);
        }
        return;
    }
    for (std::uint32_t r = 0; r < diffusion_band; ++r) {
        const std::size_t chosen = search_working_value<Simd>(palette.entries, palette.lanes, old[r]);
        spread_error<Simd, Taps, false, TapsInside>(rows[r], at[r], width, old[r], chosen, palette, plan,
                                                    plan.short_weights, weights);
    }
}

// One band laid out: its rows' taps and the steps of its wavefront.
struct BandLayout {
    std::array<RowTaps, diffusion_band> rows{};
    std::uint32_t band = 0;  // rows in it
    std::int64_t steps = 0;
    // Steps at which every row of a full band is inside the picture, and
    // those at which, besides, every tap of every pixel lands inside.
    std::int64_t full_first = 0;
    std::int64_t full_last = -1;
    std::int64_t inside_first = 0;
    std::int64_t inside_last = -1;
};

// Where the taps of a band's rows lead: room for each thread's own.
struct TapTargets {
    std::vector<std::int32_t*> targets;
    std::vector<std::ptrdiff_t> offsets;

    explicit TapTargets(std::size_t tap_count)
        : targets(std::size_t{diffusion_band} * tap_count), offsets(std::size_t{diffusion_band} * tap_count) {}
};

inline BandLayout lay_out_band(const WorkRows& rows, const DiffusionPlan& plan, std::uint32_t top,
                               std::uint32_t height, TapTargets& where) {
    const std::uint32_t width = rows.width;
    const std::size_t tap_count = plan.taps.size();
    const std::int64_t lag = plan.lag;
    BandLayout layout;
    layout.band = height - top < diffusion_band ? height - top : diffusion_band;
    for (std::uint32_t r = 0; r < layout.band; ++r) {
        RowTaps& row = layout.rows[r];
        row.row = rows.row(top + r);
        row.targets = where.targets.data() + r * tap_count;
        row.offsets = where.offsets.data() + r * tap_count;
        // Columns where every tap lands inside: 1 <= x + dx <= width - 2 for all.
        std::int64_t first = 0;
        std::int64_t last = std::int64_t{width} - 1;
        for (std::size_t t = 0; t < tap_count; ++t) {
            const DiffusionTap& tap = plan.taps[t];
            // 32-bit wrap, then unsigned, as for columns: 1 <= ny <= height - 2.
            const std::uint32_t ny = top + r + static_cast<std::uint32_t>(tap.dy);
            std::int32_t* target = ny - 1 < height - 2 ? rows.row(ny) : nullptr;
            where.targets[r * tap_count + t] = target;
            if (target == nullptr) {
                last = -1;
                continue;
            }
            where.offsets[r * tap_count + t] = (target - row.row) + 4 * std::ptrdiff_t{tap.dx};
            first = std::max(first, 1 - std::int64_t{tap.dx});
            last = std::min(last, std::int64_t{width} - 2 - tap.dx);
        }
        if (first <= last) {
            row.inside_first = static_cast<std::uint32_t>(first);
            row.inside_count = static_cast<std::uint32_t>(last - first + 1);
        }
    }
    layout.steps = std::int64_t{width} + (layout.band - 1) * lag;
    layout.full_first = (diffusion_band - 1) * lag;
    layout.full_last = std::int64_t{width} - 1;
    layout.inside_first = layout.full_first;
    layout.inside_last = layout.full_last;
    for (std::uint32_t r = 0; r < layout.band; ++r) {
        layout.inside_first = std::max(layout.inside_first, layout.rows[r].inside_first + r * lag);
        layout.inside_last = std::min(layout.inside_last, std::int64_t{layout.rows[r].inside_first} +
                                                              layout.rows[r].inside_count - 1 + r * lag);
    }
    return layout;
}

// A band on its own: nothing to wait for.
struct NoPace {
    static constexpr std::int64_t free_until = std::numeric_limits<std::int64_t>::max();
    static bool before_step(std::int64_t) { return true; }
};

// Step s of a band, or, where every tap of every pixel lands inside, the run
// of such steps from s to at most end - 1, each a column further on every
// row. Returns the step after the last one visited.
template <class Simd, std::size_t Taps, bool OneChunkShortWeights>
[[gnu::always_inline]] inline std::int64_t visit_steps(const BandLayout& layout, std::int64_t s, std::int64_t end,
                                                       std::uint32_t width, const PreparedPalette& palette,
                                                       const DiffusionPlan& plan,
                                                       const TapWeights<Simd, Taps>& weights) {
    const std::int64_t lag = plan.lag;
    if (layout.band != diffusion_band || s < layout.full_first || s > layout.full_last) {
        // A step at an end of the band, or of a band of fewer rows: pixel by pixel.
        for (std::uint32_t r = 0; r < layout.band; ++r) {
            const std::int64_t x = s - r * lag;
            if (x < 0 || x >= width) continue;
            diffuse_pixel<Simd, Taps>(layout.rows[r], static_cast<std::uint32_t>(x), width, palette, plan, weights);
        }
        return s + 1;
    }
    // Each row's pixel of this step: row r's column is s - r lag.
    std::array<std::int32_t*, diffusion_band> at;
#pragma GCC unroll 8
    for (std::uint32_t r = 0; r < diffusion_band; ++r) at[r] = layout.rows[r].row + 4 * (s - r * lag);
    if (s < layout.inside_first || s > layout.inside_last) [[unlikely]] {
        diffuse_band_step<Simd, Taps, false, OneChunkShortWeights>(layout.rows, at, width, palette, plan, weights);
        return s + 1;
    }
    const std::int64_t last = std::min(end - 1, layout.inside_last);
    for (std::int64_t step = s;; ++step) {
        diffuse_band_step<Simd, Taps, true, OneChunkShortWeights>(layout.rows, at, width, palette, plan, weights);
        if (step == last) return last + 1;
#pragma GCC unroll 8
        for (std::uint32_t r = 0; r < diffusion_band; ++r) at[r] += 4;
    }
}

// The steps of one band. Before step s, once s reaches `pace.free_until`,
// `pace.before_step(s)` publishes the progress, waits where the band must,
// and moves `free_until` on; false stops the band where it is. The steps up
// to `free_until` run in a loop of their own with no call in it, so that the
// palette's lanes and the weights stay in registers there (a call would take
// every vector register with it).
template <class Simd, std::size_t Taps, bool OneChunkShortWeights, class Pace>
bool visit_band(const BandLayout& layout, std::uint32_t width, const PreparedPalette& palette,
                const DiffusionPlan& plan, const TapWeights<Simd, Taps>& weights, Pace& pace) {
    std::int64_t s = 0;
    while (s < layout.steps) {
        if (!pace.before_step(s)) [[unlikely]] {
            return false;
        }
        const std::int64_t end = std::min(layout.steps, pace.free_until);
        while (s < end) {
            s = visit_steps<Simd, Taps, OneChunkShortWeights>(layout, s, end, width, palette, plan, weights);
        }
    }
    return true;
}

// The working rows of one picture, with their ring, and their way in from
// the source and out to the result; one thread's or a chain's alike.
template <class Simd>
struct DiffusionRows {
    const RgbRaster& source;
    RgbRaster& result;
    const DiffusionPlan& plan;
    WorkRows rows;
    std::uint32_t height = 0;

    DiffusionRows(const RgbRaster& source_, RgbRaster& result_, const DiffusionPlan& plan_, std::uint32_t width,
                  std::uint32_t height_, std::uint32_t slots)
        : source(source_), result(result_), plan(plan_), height(height_) {
        rows.width = width;
        rows.slots = slots;
        try {
            rows.values = std::make_unique_for_overwrite<std::int32_t[]>(std::size_t{slots} * 4 * width);
        } catch (const std::bad_alloc&) {
            fatal("out of memory");
        }
    }

    void read_rows(std::uint32_t from, std::uint32_t to) const {
        for (std::uint32_t y = from; y < to; ++y) {
            Simd::widen_row(source.bytes.data() + std::size_t{y} * source.width * 3, rows.row(y), rows.width);
        }
    }
    void write_rows(std::uint32_t from, std::uint32_t to) const {
        for (std::uint32_t y = from; y < to; ++y) {
            Simd::narrow_row(rows.row(y), result.bytes.data() + std::size_t{y} * rows.width * 3, rows.width);
        }
    }
};

// Bands one after the other. While a band is visited, rows from top - above
// to top + band - 1 + below can change, so the ring has room for a band and
// those. Taps that reach far up or down keep many rows (at most all of them),
// which still costs less than whole channel planes.
template <class Simd, std::size_t Taps, bool OneChunkShortWeights>
void diffuse_one_thread(const RgbRaster& source, RgbRaster& result, const PreparedPalette& palette,
                        const DiffusionPlan& plan, std::uint32_t width, std::uint32_t height, const RowFlow& flow) {
    const std::int64_t above = plan.lowest_dy < 0 ? -std::int64_t{plan.lowest_dy} : 0;
    const std::int64_t below = plan.highest_dy > 0 ? plan.highest_dy : 0;
    const auto slots = static_cast<std::uint32_t>(std::min<std::int64_t>(diffusion_band + above + below, height));
    DiffusionRows<Simd> work(source, result, plan, width, height, slots);
    std::uint32_t next_read = 0;   // the first row not yet taken from the source
    std::uint32_t next_write = 0;  // the first row not yet written to the result
    const TapWeights<Simd, Taps> weights(plan);
    TapTargets where(plan.taps.size());
    NoPace alone;
    for (std::uint32_t top = 0; top < height; top += diffusion_band) {
        // Rows above top - above are final: no source from here on reaches them.
        if (std::int64_t{next_write} < std::int64_t{top} - above) {
            const auto final_rows = static_cast<std::uint32_t>(std::int64_t{top} - above);
            work.write_rows(next_write, final_rows);
            next_write = final_rows;
            if (flow.result_ready) flow.result_ready(next_write);
        }
        const std::uint32_t band = height - top < diffusion_band ? height - top : diffusion_band;
        const std::int64_t last_needed = std::int64_t{top} + band - 1 + below;
        const auto wanted = static_cast<std::uint32_t>(std::min<std::int64_t>(last_needed + 1, height));
        if (flow.source_ready && next_read < wanted && !flow.source_ready(wanted)) return;
        work.read_rows(next_read, std::max(next_read, wanted));
        next_read = std::max(next_read, wanted);
        visit_band<Simd, Taps, OneChunkShortWeights>(lay_out_band(work.rows, plan, top, height, where), width,
                                                     palette, plan, weights, alone);
    }
    work.write_rows(next_write, height);
    if (flow.result_ready) flow.result_ready(height);
}

}  // namespace
}  // namespace kromadot
