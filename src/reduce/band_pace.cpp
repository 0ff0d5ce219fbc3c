#include "reduce/band_pace.hpp"

#include <algorithm>
#include <new>
#include <thread>

#include "common/fatal.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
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

BandPace::BandPace(std::size_t threads) {
    try {
        marks = std::make_unique<PaceMark[]>(threads);
    } catch (const std::bad_alloc&) {
        fatal("out of memory");
    }
}

void publish_mark(BandPace& pace, std::size_t side, std::uint64_t mark) {
    PaceMark& own = pace.marks[side];
    // Sequentially consistent, as are the waiter's flag and wanted mark:
    // either the waiter sees this mark before it blocks, or this sees the
    // waiter and what it waits for, and wakes it.
    own.mark.store(mark);
    // A waiter woken short of its mark would only block again: on few cores
    // each such wake-up takes a turn from a thread with work to do.
    if (own.waiting.load() && mark >= own.wanted.load()) {
        // Taking the lock orders this after the waiter's check and before
        // its wait begins, so the notification cannot fall between the two.
        { const std::lock_guard held(own.lock); }
        own.changed.notify_all();
    }
}

std::uint64_t wait_for_mark(BandPace& pace, std::size_t side, std::uint64_t wanted) {
    PaceMark& other = pace.marks[side];
    for (int i = 0; i < spins_before_blocking; ++i) {
        const std::uint64_t now = other.mark.load(std::memory_order_acquire);
        if (now >= wanted) return now;
        pause_a_moment();
    }
    std::unique_lock held(other.lock);
    other.wanted.store(wanted);
    other.waiting.store(true);
    std::uint64_t now = other.mark.load();
    while (now < wanted) {
        other.changed.wait(held);
        now = other.mark.load();
    }
    other.waiting.store(false);
    return now;
}

BandsInOrder::BandsInOrder(const std::function<void(std::uint32_t rows)>& result_ready_, std::uint32_t band_rows_,
                           std::uint32_t height_)
    : result_ready(result_ready_), band_rows(band_rows_), height(height_) {
    try {
        if (result_ready) written.assign((std::size_t{height} + band_rows - 1) / band_rows, false);
    } catch (const std::bad_alloc&) {
        fatal("out of memory");
    }
}

void band_written(BandsInOrder& bands, std::uint32_t index) {
    if (!bands.result_ready) return;
    std::unique_lock held(bands.lock);
    bands.written[index] = true;
    // The thread telling now tells this band too before it stops.
    if (bands.telling) return;
    bands.telling = true;
    const auto count = static_cast<std::uint32_t>(bands.written.size());
    while (bands.told < count && bands.written[bands.told]) {
        while (bands.told < count && bands.written[bands.told]) ++bands.told;
        const auto rows = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{bands.told} * bands.band_rows, bands.height));
        held.unlock();
        bands.result_ready(rows);
        held.lock();
    }
    bands.telling = false;
}

std::uint32_t usable_cores() {
    std::uint32_t cores = std::thread::hardware_concurrency();
#if defined(_WIN32)
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
        const auto allowed = static_cast<std::uint32_t>(__builtin_popcountll(process_mask));
        // The mask covers one group of at most 64 processors.
        if (cores == 0 || allowed < cores) cores = allowed;
    }
#elif defined(__linux__)
    // The C library's count is of the processors online, whatever the
    // process is allowed to run on (taskset, containers).
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const auto allowed = static_cast<std::uint32_t>(CPU_COUNT(&set));
        if (allowed > 0 && (cores == 0 || allowed < cores)) cores = allowed;
    }
#endif
    return cores == 0 ? 1 : cores;
}

}  // namespace kromadot
