// The clipboard's payload converted on several threads. Filling the block
// is bound by its first touch, not by the widening: the system hands out
// its pages zeroed, one fault each as they are first written, and a 12 MP
// text's 48 MB take far longer to fault in than to widen. Slices of the
// text converted on several cores spread the faults over them.
//
// The threads are started before the clipboard is opened, count their
// slices there and wait, already running, for the block: while the
// clipboard is open nothing is allocated and nothing is started, so nothing
// can fail for want of memory while the other programs are locked out of
// it.
//
// Each thread converts its part of the text as two slices and gives back
// the memory of the first once it is converted (where the platform can):
// the block then grows while the text shrinks, and the extra threads cost
// no memory at the transfer's peak, which is when the block is full.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "common/utf8.hpp"

namespace kromadot {

// A thread's part of the text is this many slices; all but the last are
// given back as soon as they are converted.
inline constexpr std::size_t payload_slices_a_thread = 2;
inline constexpr std::size_t max_payload_threads = max_utf16_slices / payload_slices_a_thread;

// How the memory of text already converted is given back: `forget` is told
// of bytes that the transfer never reads again, and may drop their pages
// (it leaves the rest of the text as it is). No `forget`, nothing is given
// back. Called on the converting threads, for slices that do not overlap.
struct TextRelease {
    void* context = nullptr;
    void (*forget)(void* context, const char* bytes, std::size_t size) = nullptr;
};

// The threads waiting for the block; sent away when it goes.
struct PayloadWorkers;
struct PayloadWorkersEnd {
    void operator()(PayloadWorkers* workers) const;  // tells those still waiting there is no block, joins them
};

struct PayloadPlan {
    Utf16Slices slices;  // the text's slices and, once counted, where their units go
    std::unique_ptr<PayloadWorkers, PayloadWorkersEnd> workers;  // none for one thread
};

// How many threads the payload of a text this long is converted on: one
// below 1 MiB, where starting threads would cost more than the faults;
// else one a core, at most max_payload_threads.
std::size_t payload_threads(std::size_t text_bytes);

// Before the clipboard is opened: cuts `text` into the slices of `threads`
// threads (fewer where it has no character start near a cut) and starts a
// thread for every part but the first, which counts its slices and waits
// for the block. A thread that cannot be started leaves its part to this
// one. `text` must outlive the plan.
PayloadPlan start_payload(std::string_view text, std::size_t threads);

// Counts this thread's slices and waits for the others' counts: from then
// on payload_units() holds.
void count_payload(PayloadPlan& plan, std::string_view text);

// The units the payload takes, the terminator left out.
inline std::size_t payload_units(const PayloadPlan& plan) { return plan.slices.units[plan.slices.count]; }

// With the block locked: the text's units into `out`, which has room for
// payload_units() of them, the parts on the waiting threads and this one;
// returns after the last unit, once every thread is done with the block and
// the text. Allocates nothing and starts nothing; the threads are joined
// when the plan goes.
char16_t* convert_payload(PayloadPlan& plan, std::string_view text, char16_t* out, const TextRelease& release);

}  // namespace kromadot
