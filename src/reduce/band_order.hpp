// The order between bands when error diffusion runs on two threads, one
// taking the even bands and one the odd ones (what a band is, and how its
// steps are visited, is in diffusion_rows.hpp).
//
// The rule: band b + 1 follows band b. Its first row receives error from b's
// last one, and it works on step s only once b has done every step that
// hands error to a pixel that step reads or adds to. With taps only to the same row and the
// next one, that is every pixel of b's last row up to a few columns past s;
// that row runs 7 lag columns behind its band's step (`ahead` counts both).
// The order of the shares any pixel receives is as on one thread, so the
// result is the same.
//
// Each band reads its own rows from the source, except its first, which the
// band before reads (its taps reach it), and writes its own rows to the
// result when it is done; the thread of the even bands, the one that called,
// makes every call to `flow`, one band pair at a time. The ring has room for
// two bands and the row below them: a band's rows take the places of the
// rows of the band two before it, which its own thread has written already.
//
// A thread's mark is base(band) + the steps done in the band, and
// base(band) + stride - 1 once the band's rows are written; a mark of 0, the
// one before any, is below every band's base.
//
// The pace is worked out from the taps (BandPair's constructor); the marks
// are published and awaited through band_pace.hpp.
//
// Part of the vector loops (dither_loops.hpp): internal, and included inside
// each instruction set's target region, after vector_prologue.hpp.
#pragma once

#include "reduce/vector_prologue.hpp"  // first: every header the loops use
#include "reduce/diffusion_rows.hpp"

namespace kromadot {
namespace {

// Whether bands can be visited on two threads: taps reach no row above and at
// most the next one below, and there are at least two bands.
inline bool bands_can_pair(const DiffusionPlan& plan, std::uint32_t height) {
    return plan.lowest_dy >= 0 && plan.highest_dy <= 1 && height > diffusion_band;
}

template <class Simd, std::size_t Taps, bool OneChunkShortWeights>
struct BandPair {
    DiffusionRows<Simd>& work;
    const PreparedPalette& palette;
    const RowFlow& flow;
    BandPace pace;
    std::uint64_t stride = 0;
    std::int64_t ahead = 0;  // steps the band before must have done beyond a step
    // Once a band has had to wait, it waits until the band before is this
    // many steps further (see FollowLeader::before_step).
    std::int64_t slack = 0;
    std::int64_t full_steps = 0;  // the steps of a full band
    std::uint32_t bands = 0;

    // The pace follows from the taps and the picture's size.
    BandPair(DiffusionRows<Simd>& work_, const PreparedPalette& palette_, const RowFlow& flow_)
        : work(work_), palette(palette_), flow(flow_) {
        const DiffusionPlan& plan = work.plan;
        // The last row of the band before must be done up to a few columns
        // past this band's column: the furthest its taps to the same row
        // reach to the right, plus the furthest its taps to the next row reach
        // to the left.
        std::int64_t right = 0;
        std::int64_t left = 0;
        for (const DiffusionTap& tap : plan.taps) {
            if (tap.dy == 0) right = std::max<std::int64_t>(right, tap.dx);
            if (tap.dy == 1) left = std::max<std::int64_t>(left, -std::int64_t{tap.dx});
        }
        ahead = right + left + (diffusion_band - 1) * std::int64_t{plan.lag} + 1;
        bands = (work.height + diffusion_band - 1) / diffusion_band;
        full_steps = std::int64_t{work.rows.width} + (diffusion_band - 1) * std::int64_t{plan.lag};
        stride = static_cast<std::uint64_t>(full_steps) + 2;
        // A band may run from `ahead` steps behind the band before to a
        // whole band behind it (when the band after that, on the other
        // thread, would have to wait in turn). A band that has to wait lets
        // the other get half of that ahead, so that it is back in the middle,
        // and waits, with the blocking and waking they cost, are few. (The
        // thread of the even bands also does every call to the flow, the
        // text among them, so the other catches up now and then.)
        slack = std::max<std::int64_t>(64, full_steps / 2 - ahead);
    }

    [[nodiscard]] std::uint64_t base(std::uint32_t index) const { return (std::uint64_t{index} + 1) * stride; }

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
        BandPair* pair = nullptr;
        int side = 0;
        std::uint64_t own_base = 0;     // this band's mark at step 0
        std::uint64_t leader_base = 0;  // the band before's, when there is one
        std::int64_t leader_steps = 0;
        bool has_leader = false;
        std::int64_t free_until = 0;  // the step up to which the band runs before it asks again

        // How many steps of this band the band before's mark `m` lets go.
        [[nodiscard]] std::int64_t allowed_by(std::uint64_t m) const {
            if (!has_leader) return std::numeric_limits<std::int64_t>::max();
            const std::int64_t done = static_cast<std::int64_t>(m) - static_cast<std::int64_t>(leader_base);
            if (done >= leader_steps) return std::numeric_limits<std::int64_t>::max();
            return done - pair->ahead;
        }

        // Before step s: publishes this band's mark, waits until the band
        // before lets step s go, and moves free_until on. False once the
        // other thread has stopped.
        bool before_step(std::int64_t s) {
            // Published every so many steps: often enough that the band
            // behind is not held up, seldom enough to cost nothing.
            constexpr std::int64_t publish_every = 64;
            publish_mark(pair->pace, side, own_base + static_cast<std::uint64_t>(s));
            std::int64_t allowed = 0;
            if (has_leader) {
                std::uint64_t m = pair->pace.marks[1 - side].load(std::memory_order_acquire);
                if (m == band_pace_stop) return false;
                allowed = allowed_by(m);
                if (allowed <= s) {
                    const std::int64_t wanted = std::min(leader_steps, s + pair->ahead + pair->slack);
                    m = wait_for_mark(pair->pace, 1 - side, leader_base + static_cast<std::uint64_t>(wanted));
                    if (m == band_pace_stop) return false;
                    allowed = allowed_by(m);
                }
            } else {
                allowed = std::numeric_limits<std::int64_t>::max();
            }
            free_until = std::min(s + publish_every, allowed);
            return true;
        }
    };

    // Band `index` on thread `side`: its steps, then its rows to the result.
    // False when it was stopped.
    bool visit(std::uint32_t index, int side, const TapWeights<Simd, Taps>& weights, TapTargets& where) {
        const BandLayout layout = lay_out_band(work.rows, work.plan, index * diffusion_band, work.height, where);
        FollowLeader follow;
        follow.pair = this;
        follow.side = side;
        follow.own_base = base(index);
        if (index > 0) {
            follow.has_leader = true;
            follow.leader_base = base(index - 1);
            follow.leader_steps = full_steps;
        }
        const bool done =
            visit_band<Simd, Taps, OneChunkShortWeights>(layout, work.rows.width, palette, work.plan, weights, follow);
        if (!done) return false;
        publish_mark(pace, side, base(index) + static_cast<std::uint64_t>(layout.steps));
        const std::uint32_t top = index * diffusion_band;
        work.write_rows(top, top + layout.band);
        publish_mark(pace, side, base(index) + stride - 1);
        return true;
    }

    // The odd bands. Each waits until the even band before it has begun,
    // which is when its source rows are there.
    void odd_bands() {
        const TapWeights<Simd, Taps> weights(work.plan);
        TapTargets where(work.plan.taps.size());
        for (std::uint32_t index = 1; index < bands; index += 2) {
            if (wait_for_mark(pace, 0, base(index - 1)) == band_pace_stop) return;
            const auto [from, to] = rows_to_read(index);
            work.read_rows(from, to);
            if (!visit(index, 1, weights, where)) return;
        }
    }

    // The even bands, and every call to `flow`.
    void even_bands() {
        // Whatever ends this thread's part, the other's ends too.
        struct StopOnExit {
            BandPace& pace;
            ~StopOnExit() { publish_mark(pace, 0, band_pace_stop); }
        } stop_on_exit{pace};
        const TapWeights<Simd, Taps> weights(work.plan);
        TapTargets where(work.plan.taps.size());
        std::uint32_t asked = 0;     // source rows the flow has let through
        std::uint32_t reported = 0;  // result rows the flow has been told are final
        const auto band_end = [this](std::uint32_t index) {
            return static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::uint64_t{index} * diffusion_band + diffusion_band, work.height));
        };
        for (std::uint32_t index = 0; index < bands; index += 2) {
            // The source rows of this band and the next.
            const std::uint32_t wanted = rows_to_read(std::min(index + 1, bands - 1)).second;
            if (flow.source_ready && asked < wanted && !flow.source_ready(wanted)) return;
            asked = std::max(asked, wanted);
            const auto [from, to] = rows_to_read(index);
            work.read_rows(from, to);
            publish_mark(pace, 0, base(index));
            if (!visit(index, 0, weights, where)) return;
            // The band before, the other thread's, was done before this one,
            // and its rows are written a moment after; until they are, only
            // the rows above it are final. Nothing waits for them here.
            const bool before_written =
                index == 0 || pace.marks[1].load(std::memory_order_acquire) >= base(index - 1) + stride - 1;
            const std::uint32_t final_rows = before_written ? band_end(index) : band_end(index - 2);
            if (final_rows > reported) {
                reported = final_rows;
                if (flow.result_ready) flow.result_ready(reported);
            }
        }
        // The other thread's last band, and any rows it had not written yet.
        const std::uint32_t last_odd = bands % 2 == 0 ? bands - 1 : bands - 2;
        (void)wait_for_mark(pace, 1, base(last_odd) + stride - 1);
        if (reported < work.height && flow.result_ready) flow.result_ready(work.height);
    }
};

// Error diffusion on two threads, the bands in turn; the taps must allow it
// (bands_can_pair). The ring has room for two bands and the row below them.
// False, with nothing done, when no second thread can be had.
template <class Simd, std::size_t Taps, bool OneChunkShortWeights>
[[nodiscard]] bool diffuse_two_threads(const RgbRaster& source, RgbRaster& result, const PreparedPalette& palette,
                                       const DiffusionPlan& plan, std::uint32_t width, std::uint32_t height,
                                       const RowFlow& flow) {
    const std::int64_t below = plan.highest_dy > 0 ? plan.highest_dy : 0;
    const auto slots = static_cast<std::uint32_t>(std::min<std::int64_t>(2 * diffusion_band + below, height));
    DiffusionRows<Simd> work(source, result, plan, width, height, slots);
    BandPair<Simd, Taps, OneChunkShortWeights> pair(work, palette, flow);
    return run_beside([&pair] { pair.even_bands(); }, [&pair] { pair.odd_bands(); });
}

}  // namespace
}  // namespace kromadot
