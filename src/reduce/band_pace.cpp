#include "reduce/band_pace.hpp"

#include <thread>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace kromadot {

namespace {

// A few microseconds of spinning: a mark that is that close is worth the
// wait, a blocked thread takes longer to wake.
constexpr int spins_before_blocking = 64;

void pause_a_moment() {
#if defined(__x86_64__)
    _mm_pause();
#endif
}

}  // namespace

void publish_mark(BandPace& pace, int side, std::uint64_t mark) {
    // Sequentially consistent, as are the waiter's count and wanted mark:
    // either the waiter sees this mark before it blocks, or this sees the
    // waiter and what it waits for, and wakes it.
    pace.marks[side].store(mark);
    // A waiter woken short of its mark would only block again: on two cores
    // each such wake-up takes a turn from a thread with work to do.
    if (pace.waiting.load() != 0 && mark >= pace.wanted[side].load()) {
        // Taking the lock orders this after a waiter's check and before its
        // wait begins, so the notification cannot fall between the two.
        { const std::lock_guard held(pace.lock); }
        pace.changed.notify_all();
    }
}

std::uint64_t wait_for_mark(BandPace& pace, int side, std::uint64_t wanted) {
    std::atomic<std::uint64_t>& mark = pace.marks[side];
    for (int i = 0; i < spins_before_blocking; ++i) {
        const std::uint64_t now = mark.load(std::memory_order_acquire);
        if (now >= wanted) return now;
        pause_a_moment();
    }
    std::unique_lock held(pace.lock);
    pace.waiting.fetch_add(1);
    pace.wanted[side].store(wanted);
    std::uint64_t now = mark.load();
    while (now < wanted) {
        pace.changed.wait(held);
        now = mark.load();
    }
    pace.waiting.fetch_sub(1);
    return now;
}

bool two_threads_pay() { return std::thread::hardware_concurrency() >= 2; }

}  // namespace kromadot
