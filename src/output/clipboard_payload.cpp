#include "output/clipboard_payload.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "reduce/band_pace.hpp"

namespace kromadot {

struct PayloadWorkers {
    std::mutex lock;
    std::condition_variable changed;
    bool told = false;          // `block` is decided: where to write, or null for nowhere
    char16_t* block = nullptr;
    TextRelease release;
    Utf16Slices slices;         // counted, set before `told`
    std::size_t converted = 0;  // threads done with the block and the text
    std::vector<std::thread> threads;  // threads[k] takes part k + 1
};

namespace {

// The slices of one thread's part: [first, end).
struct PartSlices {
    std::size_t first;
    std::size_t end;
};

PartSlices part_slices(const Utf16Slices& slices, std::size_t part) {
    const std::size_t first = std::min(part * payload_slices_a_thread, slices.count);
    return {first, std::min(first + payload_slices_a_thread, slices.count)};
}

std::size_t parts_of(const Utf16Slices& slices) {
    return (slices.count + payload_slices_a_thread - 1) / payload_slices_a_thread;
}

// Converts the part's slices, giving each back once converted but the last,
// which the part still holds when the block is full.
void convert_slices(std::string_view text, const Utf16Slices& slices, PartSlices part, char16_t* out,
                    const TextRelease& release) {
    for (std::size_t k = part.first; k < part.end; ++k) {
        utf8_to_utf16_slice_into(text, slices, k, out);
        if (k + 1 < part.end && release.forget != nullptr) {
            const std::string_view done = utf16_slice(text, slices, k);
            release.forget(release.context, done.data(), done.size());
        }
    }
}

// Tells the waiting threads where the units go (null: nowhere). Allocates
// nothing.
void tell_workers(PayloadWorkers& workers, char16_t* block, const TextRelease& release) {
    {
        const std::lock_guard held(workers.lock);
        workers.block = block;
        workers.release = release;
        workers.told = true;
    }
    workers.changed.notify_all();
}

// A started thread's work: waits for the block, then converts its part.
void take_part(PayloadWorkers& workers, std::string_view text, std::size_t part) {
    char16_t* block = nullptr;
    TextRelease release;
    {
        std::unique_lock held(workers.lock);
        workers.changed.wait(held, [&workers] { return workers.told; });
        block = workers.block;
        release = workers.release;
    }
    if (block == nullptr) return;
    convert_slices(text, workers.slices, part_slices(workers.slices, part), block, release);
    {
        const std::lock_guard held(workers.lock);
        ++workers.converted;
    }
    workers.changed.notify_all();
}

// The parts no thread was started for, after those of the `started` threads.
PartSlices parts_left(const Utf16Slices& slices, std::size_t started) {
    return {part_slices(slices, started + 1).first, slices.count};
}

}  // namespace

void PayloadWorkersEnd::operator()(PayloadWorkers* workers) const {
    if (!workers->told) tell_workers(*workers, nullptr, TextRelease{});
    for (std::thread& thread : workers->threads) thread.join();
    delete workers;
}

std::size_t payload_threads(std::size_t text_bytes) {
    constexpr std::size_t large_text = std::size_t{1} << 20;
    if (text_bytes < large_text) return 1;
    return std::clamp<std::size_t>(usable_cores(), 1, max_payload_threads);
}

PayloadPlan start_payload(std::string_view text, std::size_t threads) {
    threads = std::clamp<std::size_t>(threads, 1, max_payload_threads);
    PayloadPlan plan{cut_for_utf16(text, threads * payload_slices_a_thread), nullptr};
    const std::size_t parts = parts_of(plan.slices);
    if (parts == 1) return plan;

    try {
        plan.workers.reset(new PayloadWorkers);
        plan.workers->threads.reserve(parts - 1);
    } catch (const std::bad_alloc&) {
        plan.workers.reset();  // then on this thread alone
        return plan;
    }
    PayloadWorkers& workers = *plan.workers;
    try {
        for (std::size_t part = 1; part < parts; ++part) {
            workers.threads.emplace_back([&workers, text, part] { take_part(workers, text, part); });
        }
    } catch (const std::system_error&) {
        // No more threads to be had: this one takes the parts left.
    } catch (const std::bad_alloc&) {
    }
    return plan;
}

void count_payload(PayloadPlan& plan, std::string_view text) {
    count_utf16_slices(text, plan.slices);
    if (plan.workers) {
        const std::lock_guard held(plan.workers->lock);
        plan.workers->slices = plan.slices;
    }
}

char16_t* convert_payload(PayloadPlan& plan, std::string_view text, char16_t* out, const TextRelease& release) {
    const std::size_t started = plan.workers ? plan.workers->threads.size() : 0;
    if (plan.workers) tell_workers(*plan.workers, out, release);
    convert_slices(text, plan.slices, part_slices(plan.slices, 0), out, release);
    if (started + 1 < parts_of(plan.slices)) {
        convert_slices(text, plan.slices, parts_left(plan.slices, started), out, release);
    }
    if (plan.workers) {
        // Only waits: the threads end, and are joined, once the plan goes,
        // after the clipboard is closed.
        PayloadWorkers& workers = *plan.workers;
        std::unique_lock held(workers.lock);
        workers.changed.wait(held, [&workers, started] { return workers.converted == started; });
    }
    return out + payload_units(plan);
}

}  // namespace kromadot
