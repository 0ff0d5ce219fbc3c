// How the threads that dither a chain of bands keep pace with each other:
// each publishes how far it has come as one growing number, its mark, and
// the thread of the next band waits for that mark to reach what it needs.
// Marks only grow; `band_pace_stop` is the largest of all and says that the
// thread publishing it has stopped for good, so that whatever waits on it
// returns.
//
// Waiting spins for a moment and then blocks: the threads share the
// processor with the decoder's thread and the clipboard's helper, and on a
// machine with few cores a spinning thread would take the time of the one it
// waits for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kromadot {

inline constexpr std::uint64_t band_pace_stop = std::numeric_limits<std::uint64_t>::max();

// One thread's mark, and what its one waiter (the thread of the band after
// its bands) waits for: a publication short of that wakes nobody. A cache
// line of its own, so that a thread publishing does not slow the others'
// reading of theirs.
struct alignas(64) PaceMark {
    std::atomic<std::uint64_t> mark{0};
    std::atomic<std::uint64_t> wanted{0};
    std::atomic<bool> waiting{false};  // the waiter is blocked, or about to block
    std::mutex lock;
    std::condition_variable changed;
};

struct BandPace {
    std::unique_ptr<PaceMark[]> marks;

    explicit BandPace(std::size_t threads);
};

// Thread `side` has come as far as `mark`.
void publish_mark(BandPace& pace, std::size_t side, std::uint64_t mark);

// Waits until the mark of `side` is at least `wanted`, and returns it.
[[nodiscard]] std::uint64_t wait_for_mark(BandPace& pace, std::size_t side, std::uint64_t wanted);

// Publishes band_pace_stop for `side` when it goes, unless `finished` was
// set: whatever ends a thread's part of a chain early, the bands after it
// end too.
struct StopUnlessFinished {
    BandPace& pace;
    std::size_t side = 0;
    bool finished = false;

    StopUnlessFinished(BandPace& pace_, std::size_t side_) : pace(pace_), side(side_) {}
    StopUnlessFinished(const StopUnlessFinished&) = delete;
    StopUnlessFinished& operator=(const StopUnlessFinished&) = delete;
    ~StopUnlessFinished() {
        if (!finished) publish_mark(pace, side, band_pace_stop);
    }
};

// Tells a flow's result_ready of the rows that are final, in order, while
// bands of `band_rows` rows each are written in any order by several threads:
// a band's rows are told once it and every band above it are written, by the
// thread that finds them so (the flow's own work, the text, is done there),
// one thread at a time.
struct BandsInOrder {
    const std::function<void(std::uint32_t rows)>& result_ready;
    std::uint32_t band_rows = 0;
    std::uint32_t height = 0;
    std::mutex lock;
    std::vector<bool> written;  // per band, under `lock`
    std::uint32_t told = 0;     // the bands told, from the top
    bool telling = false;       // a thread is telling

    BandsInOrder(const std::function<void(std::uint32_t rows)>& result_ready_, std::uint32_t band_rows_,
                 std::uint32_t height_);
};

// Band `index` is written.
void band_written(BandsInOrder& bands, std::uint32_t index);

// The cores this process may run on (its affinity, where the system says;
// at least 1).
[[nodiscard]] std::uint32_t usable_cores();

// Runs work(0) on this thread and work(1) .. work(count - 1) on new ones, and
// returns once all have returned. The new threads begin only once every one
// of them has been started. False, with none of them run, when not every
// thread can be had.
template <class Work>
[[nodiscard]] bool run_on_threads(std::uint32_t count, Work&& work) {
    // 0 until every thread is there, then 1 to begin or 2 to give up.
    std::mutex lock;
    std::condition_variable decided;
    int go = 0;
    std::vector<std::jthread> others;
    const auto begin = [&](int verdict) {
        {
            const std::lock_guard held(lock);
            go = verdict;
        }
        decided.notify_all();
    };
    try {
        others.reserve(count > 0 ? count - 1 : 0);
        for (std::uint32_t k = 1; k < count; ++k) {
            others.emplace_back([&, k] {
                {
                    std::unique_lock held(lock);
                    decided.wait(held, [&go] { return go != 0; });
                    if (go != 1) return;
                }
                work(k);
            });
        }
    } catch (const std::system_error&) {
        begin(2);
        return false;  // the started threads are joined as `others` goes
    }
    begin(1);
    work(std::uint32_t{0});
    return true;
}

}  // namespace kromadot
