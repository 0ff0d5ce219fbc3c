// The order between bands when error diffusion runs on several threads: a
// chain of bands, band k on thread k mod T, each following the one before
// it and nothing else (what a band is, and how its steps are visited, is in
// diffusion_rows.hpp).
//
// The rule: band b + 1 takes step s only once band b has done every step
// whose error reaches what step s reads or adds to (chain_lead works out how
// many that is from the taps). Every pixel then receives its shares from the
// same sources before it is visited as on one thread, so the result is the
// same, and no two threads ever add to one pixel at once. The marks are
// published and awaited through band_pace.hpp.
//
// Part of the vector loops (dither_loops.hpp): internal, and included inside
// each instruction set's target region, after vector_prologue.hpp.
#pragma once

#include "reduce/vector_prologue.hpp"  // first: every header the loops use
#include "reduce/diffusion_rows.hpp"

namespace kromadot {
namespace {

// A chain of bands on `threads` threads: band k on thread k mod threads,
// each band following the one before it and nothing else. Band b + 1's first
// row receives error from b's last one, so b + 1 takes step s only once b has
// done every step whose error reaches what step s reads or adds to; with taps
// only to the same row and the next one, that is every pixel of b's last row
// up to a few columns past s, and that row runs (diffusion_band - 1) lag
// columns behind its band's step (`lead` counts both). Every pixel then
// receives its shares from the same sources, before it is visited, as on one
// thread, so the result is the same; and no two threads ever add to one pixel
// at once.
//
// Each band reads its own rows from the source, except its first, which the
// band before reads (its taps reach it), and asks the flow for them first,
// once the band before has begun: the flow is asked in order, and not again
// after a no. The ring has room for `threads` bands and the row below them:
// a band's rows take the places of the rows of the band `threads` before it,
// its own thread's previous band, written already. Once a band's rows are
// written, the next rows in order are told to the flow by whichever thread
// finds them complete (the text is written there as soon as the rows are
// final), one thread at a time.
//
// A thread's mark is base(band) + the steps done in the band; a mark of 0,
// the one before any, is below every band's base.
template <class Simd, std::size_t Taps, bool OneChunkShortWeights>
struct BandChain {
    DiffusionRows<Simd>& work;
    const PreparedPalette& palette;
    const RowFlow& flow;
    std::uint32_t threads = 1;
    BandPace pace;
    std::uint64_t stride = 0;
    // Step s of a band may be taken once the band before has done s + lead
    // steps; 0 when no tap reaches the next row and bands never meet.
    std::int64_t lead = 0;
    // Once a band has had to wait, it waits until the band before is this
    // many steps further (see FollowLeader::before_step).
    std::int64_t slack = 0;
    std::int64_t full_steps = 0;  // the steps of a full band
    std::uint32_t bands = 0;
    BandsInOrder in_order;

    BandChain(DiffusionRows<Simd>& work_, const PreparedPalette& palette_, const RowFlow& flow_,
              std::uint32_t threads_)
        : work(work_),
          palette(palette_),
          flow(flow_),
          threads(threads_),
          pace(threads_),
          in_order(flow_.result_ready, diffusion_band, work_.height) {}

    [[nodiscard]] std::uint64_t base(std::uint32_t index) const { return (std::uint64_t{index} + 1) * stride; }
    [[nodiscard]] std::size_t side_of(std::uint32_t index) const { return index % threads; }

    // A band's rows to read from the source: its own and the row below,
    // except its first (the band before read it) and any row past the end.
    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> rows_to_read(std::uint32_t index) const {
        const std::uint32_t below = work.plan.highest_dy > 0 ? 1 : 0;
        const std::uint32_t top = index * diffusion_band;
        const std::uint32_t from = index == 0 ? 0 : top + below;
        const auto to = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{top} + diffusion_band + below, work.height));
        return {from, to};
    }

    // Publishing and waiting while a band is visited.
    struct FollowLeader {
        BandChain* chain = nullptr;
        std::size_t side = 0;
        std::size_t leader_side = 0;
        std::uint64_t own_base = 0;     // this band's mark at step 0
        std::uint64_t leader_base = 0;  // the band before's, when there is one
        bool has_leader = false;
        std::int64_t free_until = 0;  // the step up to which the band runs before it asks again

        // The steps of this band (all those below the number returned) that
        // the band before's mark `m` lets go.
        [[nodiscard]] std::int64_t allowed_by(std::uint64_t m) const {
            const std::int64_t done = static_cast<std::int64_t>(m) - static_cast<std::int64_t>(leader_base);
            if (done >= chain->full_steps) return std::numeric_limits<std::int64_t>::max();
            return done - chain->lead + 1;
        }

        // Before step s: publishes this band's mark, waits until the band
        // before lets step s go, and moves free_until on. False once the
        // thread before has stopped.
        bool before_step(std::int64_t s) {
            // Published every so many steps: often enough that the band
            // behind is not held up, seldom enough to cost nothing.
            constexpr std::int64_t publish_every = 64;
            publish_mark(chain->pace, side, own_base + static_cast<std::uint64_t>(s));
            std::int64_t allowed = std::numeric_limits<std::int64_t>::max();
            if (has_leader) {
                std::uint64_t m = chain->pace.marks[leader_side].mark.load(std::memory_order_acquire);
                if (m == band_pace_stop) return false;
                allowed = allowed_by(m);
                if (allowed <= s) {
                    const std::int64_t wanted = std::min(chain->full_steps, s + chain->lead + chain->slack);
                    m = wait_for_mark(chain->pace, leader_side, leader_base + static_cast<std::uint64_t>(wanted));
                    if (m == band_pace_stop) return false;
                    allowed = allowed_by(m);
                }
            }
            free_until = std::min(s + publish_every, allowed);
            return true;
        }
    };

    // Band `index`: its steps, then its rows to the result. False when it
    // was stopped.
    bool visit(std::uint32_t index, const TapWeights<Simd, Taps>& weights, TapTargets& where) {
        const BandLayout layout = lay_out_band(work.rows, work.plan, index * diffusion_band, work.height, where);
        FollowLeader follow;
        follow.chain = this;
        follow.side = side_of(index);
        follow.own_base = base(index);
        if (index > 0 && lead > 0) {
            follow.has_leader = true;
            follow.leader_side = side_of(index - 1);
            follow.leader_base = base(index - 1);
        }
        if (!visit_band<Simd, Taps, OneChunkShortWeights>(layout, work.rows.width, palette, work.plan, weights, follow)) {
            return false;
        }
        publish_mark(pace, follow.side, base(index) + static_cast<std::uint64_t>(layout.steps));
        const std::uint32_t top = index * diffusion_band;
        work.write_rows(top, top + layout.band);
        return true;
    }

    // The bands of thread `side`.
    void run(std::uint32_t side) {
        StopUnlessFinished stop_on_exit{pace, side};
        const TapWeights<Simd, Taps> weights(work.plan);
        TapTargets where(work.plan.taps.size());
        for (std::uint32_t index = side; index < bands; index += threads) {
            // The band before has asked the flow for its rows and read them.
            if (index > 0 && wait_for_mark(pace, side_of(index - 1), base(index - 1)) == band_pace_stop) return;
            const auto [from, to] = rows_to_read(index);
            if (flow.source_ready && !flow.source_ready(to)) return;
            work.read_rows(from, to);
            publish_mark(pace, side, base(index));
            if (!visit(index, weights, where)) return;
            band_written(in_order, index);
        }
        stop_on_exit.finished = true;
    }
};

// Whether bands can follow each other in a chain: taps reach no row above
// and at most the next one below, and there are at least two bands.
inline bool bands_can_chain(const DiffusionPlan& plan, std::uint32_t height) {
    return plan.lowest_dy >= 0 && plan.highest_dy <= 1 && height > diffusion_band;
}

// The steps a band must stay behind the one before (see BandChain): the
// last row of the band before must be done up to the furthest its taps to
// the next row reach to the left, beyond the furthest this band's taps to
// the same row reach to the right.
inline std::int64_t chain_lead(const DiffusionPlan& plan) {
    std::int64_t right = 0;
    std::int64_t left = 0;
    bool crossing = false;
    for (const DiffusionTap& tap : plan.taps) {
        if (tap.dy == 0) right = std::max<std::int64_t>(right, tap.dx);
        if (tap.dy == 1) {
            crossing = true;
            left = std::max<std::int64_t>(left, -std::int64_t{tap.dx});
        }
    }
    if (!crossing) return 0;
    return right + left + (diffusion_band - 1) * std::int64_t{plan.lag} + 1;
}

// Error diffusion as a chain of bands on `threads` threads (at least 1; a
// chain of one starts no thread); the taps must allow it (bands_can_chain).
// False, with nothing done, when not every thread can be had.
template <class Simd, std::size_t Taps, bool OneChunkShortWeights>
[[nodiscard]] bool diffuse_chain(const RgbRaster& source, RgbRaster& result, const PreparedPalette& palette,
                                 const DiffusionPlan& plan, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t threads, const RowFlow& flow) {
    const std::int64_t below = plan.highest_dy > 0 ? plan.highest_dy : 0;
    const std::uint32_t bands = (height + diffusion_band - 1) / diffusion_band;
    threads = std::min(threads, bands);
    const auto slots =
        static_cast<std::uint32_t>(std::min<std::int64_t>(std::int64_t{threads} * diffusion_band + below, height));
    DiffusionRows<Simd> work(source, result, plan, width, height, slots);
    BandChain<Simd, Taps, OneChunkShortWeights> chain(work, palette, flow, threads);
    chain.lead = chain_lead(plan);
    chain.bands = bands;
    chain.full_steps = std::int64_t{width} + (diffusion_band - 1) * std::int64_t{plan.lag};
    chain.stride = static_cast<std::uint64_t>(chain.full_steps) + 1;
    // Running freely, the bands in hand at once spread over a band's length,
    // each that much ahead of the next. A band that has to wait lets the one
    // before get that far ahead again, so that waits, with the blocking and
    // waking they cost, are few.
    chain.slack = std::max<std::int64_t>(64, chain.full_steps / threads - chain.lead);
    return run_on_threads(threads, [&chain](std::uint32_t side) { chain.run(side); });
}

}  // namespace
}  // namespace kromadot
