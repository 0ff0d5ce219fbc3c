// How two threads that dither bands in turn keep pace with each other: each
// publishes how far it has come as one growing number, its mark, and waits
// for the other's mark to reach what it needs. Marks only grow; `band_pace_stop`
// is the largest of all and says that the thread publishing it has stopped
// for good, so that whatever waits on it returns.
//
// Waiting spins for a moment and then blocks: the two threads share the
// processor with the decoder's thread and the clipboard's helper, and on a
// two-core machine a spinning thread would take the time of the one it
// waits for.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace kromadot {

inline constexpr std::uint64_t band_pace_stop = std::numeric_limits<std::uint64_t>::max();

struct BandPace {
    std::array<std::atomic<std::uint64_t>, 2> marks{};
    std::atomic<std::uint32_t> waiting{0};  // threads blocked, or about to block, in wait_for_mark
    // Per side, the mark the thread waiting on it waits for: a publication
    // short of it wakes nobody. (Only the other thread waits on a side.)
    std::array<std::atomic<std::uint64_t>, 2> wanted{};
    std::mutex lock;
    std::condition_variable changed;
};

// Thread `side` (0 or 1) has come as far as `mark`.
void publish_mark(BandPace& pace, int side, std::uint64_t mark);

// Waits until the mark of `side` is at least `wanted`, and returns it.
[[nodiscard]] std::uint64_t wait_for_mark(BandPace& pace, int side, std::uint64_t wanted);

// Whether the processor can run two threads at once.
[[nodiscard]] bool two_threads_pay();

// Runs `beside` on a new thread and `here` on this one, and returns once
// both have returned. False, with neither run, when no thread can be had.
// `here` must make `beside` return in the end whatever happens to it,
// exceptions included (the thread is joined before one leaves this call).
template <class Here, class Beside>
[[nodiscard]] bool run_beside(Here&& here, Beside&& beside) {
    std::jthread other;
    try {
        other = std::jthread([&beside] { beside(); });
    } catch (const std::system_error&) {
        return false;
    }
    here();
    return true;
}

}  // namespace kromadot
