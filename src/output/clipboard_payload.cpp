#include "output/clipboard_payload.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "reduce/band_pace.hpp"

namespace kromadot {

struct PayloadWorkers {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t waiting = 0;  // threads at their wait for the block
    bool told = false;        // `block` is decided: where to write, or null for nowhere
    char16_t* block = nullptr;
    std::vector<std::thread> threads;  // threads[k] converts slice k + 1
};

namespace {

// Tells the waiting threads where the units go (null: nowhere) and joins
// them. The wake-up and the joins allocate nothing: every thread has
// already waited once, so the lock and the condition are set up.
void release_workers(PayloadWorkers& workers, char16_t* block) {
    {
        const std::lock_guard held(workers.lock);
        workers.block = block;
        workers.told = true;
    }
    workers.changed.notify_all();
}

void join_workers(PayloadWorkers& workers) {
    for (std::thread& thread : workers.threads) thread.join();
    workers.threads.clear();  // destroys the joined threads, keeps the vector's memory
}

}  // namespace

void PayloadWorkersEnd::operator()(PayloadWorkers* workers) const {
    if (!workers->told) release_workers(*workers, nullptr);
    join_workers(*workers);
    delete workers;
}

std::size_t payload_threads(std::size_t text_bytes) {
    constexpr std::size_t large_text = std::size_t{1} << 20;
    if (text_bytes < large_text) return 1;
    return std::clamp<std::size_t>(usable_cores(), 1, max_utf16_slices);
}

PayloadPlan plan_payload(std::string_view text, std::size_t threads) {
    PayloadPlan plan{slice_for_utf16(text, threads), nullptr};
    if (plan.slices.count == 1) return plan;

    plan.workers.reset(new PayloadWorkers);
    PayloadWorkers& workers = *plan.workers;
    workers.threads.reserve(plan.slices.count - 1);
    try {
        for (std::size_t k = 1; k < plan.slices.count; ++k) {
            workers.threads.emplace_back([&workers, text, slices = plan.slices, k] {
                char16_t* block = nullptr;
                {
                    std::unique_lock held(workers.lock);
                    ++workers.waiting;
                    workers.changed.notify_all();
                    workers.changed.wait(held, [&workers] { return workers.told; });
                    block = workers.block;
                }
                if (block != nullptr) utf8_to_utf16_slice_into(text, slices, k, block);
            });
        }
    } catch (const std::system_error&) {
        // No more threads to be had: this one takes the slices left.
    }
    std::unique_lock held(workers.lock);
    workers.changed.wait(held, [&workers] { return workers.waiting == workers.threads.size(); });
    return plan;
}

char16_t* convert_payload(PayloadPlan& plan, std::string_view text, char16_t* out) {
    std::size_t first_own = 1;  // after slice 0, the slices no thread took
    if (plan.workers) {
        release_workers(*plan.workers, out);
        first_own = plan.workers->threads.size() + 1;
    }
    utf8_to_utf16_slice_into(text, plan.slices, 0, out);
    for (std::size_t k = first_own; k < plan.slices.count; ++k) utf8_to_utf16_slice_into(text, plan.slices, k, out);
    if (plan.workers) join_workers(*plan.workers);
    return out + payload_units(plan);
}

}  // namespace kromadot
