// The clipboard's payload converted on several threads. Filling the block
// is bound by its first touch, not by the widening: the system hands out
// its pages zeroed, one fault each as they are first written, and a 12 MP
// text's 48 MB take far longer to fault in than to widen. Slices of the
// text converted on several cores spread the faults over them.
//
// The threads are started before the clipboard is opened and wait there,
// already running, for the block: while the clipboard is open nothing is
// allocated and nothing is started, so nothing can fail for want of memory
// while the other programs are locked out of it.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "common/utf8.hpp"

namespace kromadot {

// The threads waiting for the block; sent away when it goes.
struct PayloadWorkers;
struct PayloadWorkersEnd {
    void operator()(PayloadWorkers* workers) const;  // tells those still waiting there is no block, joins them
};

struct PayloadPlan {
    Utf16Slices slices;  // the text's slices and where their units go
    std::unique_ptr<PayloadWorkers, PayloadWorkersEnd> workers;  // none for one slice
};

// How many threads the payload of a text this long is converted on: one
// below 1 MiB, where starting threads would cost more than the faults;
// else one a core, at most max_utf16_slices.
std::size_t payload_threads(std::size_t text_bytes);

// Before the clipboard is opened: cuts `text` into `threads` slices (fewer
// where it has no character start near a cut), counts each slice's units,
// and starts a thread for every slice but the first, returning once all of
// them are waiting. A thread that cannot be started leaves its slice to
// this one. `text` must outlive the plan.
PayloadPlan plan_payload(std::string_view text, std::size_t threads);

// The units the payload takes, the terminator left out.
inline std::size_t payload_units(const PayloadPlan& plan) { return plan.slices.units[plan.slices.count]; }

// With the block locked: the text's units into `out`, which has room for
// payload_units() of them, the slices on the waiting threads and this one;
// returns after the last unit, once every thread is done. Allocates
// nothing and starts nothing.
char16_t* convert_payload(PayloadPlan& plan, std::string_view text, char16_t* out);

}  // namespace kromadot
