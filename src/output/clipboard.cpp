// The clipboard transfer through the table of the Windows clipboard and
// global-memory operations. The clipboard is opened once and closed on every
// path on which it was opened; each failure's code is read straight after
// the failing call, before any other operation can overwrite it.
//
// The payload (the text as UTF-16 in machine order, then one zero unit) is
// encoded straight into the locked block, which is allocated at its exact
// size: the texts run to tens of megabytes, and no copy of our own is made.
// Its length is counted before the clipboard is opened, and a large text's
// threads are started then (clipboard_payload.hpp), so nothing of ours is
// allocated or started while the clipboard is open and the other programs
// wait for it no longer than the calls themselves take. The text is the
// transfer's own: what it has converted it may give back (`forget`).
#include <optional>
#include <string>
#include <utility>

#include "common/phase_times.hpp"
#include "output/clipboard.hpp"
#include "output/clipboard_payload.hpp"

namespace kromadot {

std::optional<ClipboardError> copy_to_clipboard_with(const ClipboardOps& ops, std::string text) {
    // A string holds at most PTRDIFF_MAX bytes and gives at most one unit per
    // byte, so the doubled count cannot overflow.
    // A benchmark build times each step (common/phase_times.hpp); in any
    // other, `phase` is nothing.
    std::optional<PhaseTimer> phase(std::in_place, "payload threads");
    PayloadPlan payload = start_payload(text, payload_threads(text.size()));
    phase.emplace("payload count");
    count_payload(payload, text);
    const std::size_t payload_bytes = (payload_units(payload) + 1) * sizeof(char16_t);  // terminator included

    void* const context = ops.context;
    phase.emplace("clipboard open");
    if (!ops.open(context)) {
        return ClipboardError{ops.last_error(context)};  // not opened, so not closed
    }

    std::optional<ClipboardError> failure;
    phase.emplace("clipboard allocate");
    void* const block = ops.alloc(context, movable_zeroed_memory, payload_bytes);
    if (block == nullptr) {
        failure = ClipboardError{ops.last_error(context)};  // clipboard untouched
    } else if (void* const address = ops.lock(context, block); address == nullptr) {
        // No address to write to: give the block back before the clipboard
        // is emptied, so it keeps its previous content.
        failure = ClipboardError{ops.last_error(context)};
        ops.free(context, block);
    } else {
        phase.emplace("payload conversion");
        char16_t* const end = convert_payload(payload, text, static_cast<char16_t*>(address),
                                                TextRelease{context, ops.forget});
        *end = u'\0';
        phase.emplace("clipboard hand-over");
        ops.unlock(context, block);
        ops.empty(context);
        if (ops.set(context, clipboard_unicode_text, block) == nullptr) {
            failure = ClipboardError{ops.last_error(context)};
            ops.free(context, block);  // still ours: the clipboard did not take it
        }
        // On success the block belongs to the clipboard and is not touched again.
    }

    // A failed close changes nothing: the transfer's outcome is already decided.
    phase.emplace("clipboard close");
    static_cast<void>(ops.close(context));
    phase.reset();
    return failure;  // the payload's threads are joined and `text` released on return, on every path
}

std::optional<ClipboardError> copy_to_clipboard_in_pieces(const TextWriter& write, std::size_t expected_size) {
    auto opened = open_clipboard_stream(expected_size);
    if (!opened) return std::move(opened).error();
    ClipboardStream stream = std::move(*opened);
    const bool complete = write([&stream](std::string_view piece) { return write_to_clipboard(*stream, piece); });
    if (!complete) return withdraw_clipboard(std::move(stream));
    return commit_clipboard(std::move(stream));
}

}  // namespace kromadot
