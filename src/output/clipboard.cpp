// The clipboard transfer, written once against the table of operations.
// The clipboard is opened once and closed on every path on which it was
// opened; each failure's code is read straight after the failing call,
// before any other operation can overwrite it.
#include <cstring>
#include <string>
#include <utility>

#include "common/utf8.hpp"
#include "output/clipboard.hpp"

namespace kromadot {

std::optional<ClipboardError> copy_to_clipboard_with(const ClipboardOps& ops, std::string text) {
    void* const context = ops.context;
    if (!ops.open(context)) {
        return ClipboardError{ops.last_error(context)};  // not opened, so not closed
    }

    std::optional<ClipboardError> failure;
    {
        // The payload: UTF-16 in machine order and one terminating zero unit.
        std::u16string units = utf8_to_utf16(text);
        units.push_back(u'\0');
        const std::size_t payload_bytes = units.size() * sizeof(char16_t);

        void* const block = ops.alloc(context, movable_zeroed_memory, payload_bytes);
        if (block == nullptr) {
            failure = ClipboardError{ops.last_error(context)};  // clipboard untouched
        } else if (void* const address = ops.lock(context, block); address == nullptr) {
            // No address to write to: give the block back before the
            // clipboard is emptied, so it keeps its previous content.
            failure = ClipboardError{ops.last_error(context)};
            ops.free(context, block);
        } else {
            std::memcpy(address, units.data(), payload_bytes);
            ops.unlock(context, block);
            ops.empty(context);
            if (ops.set(context, clipboard_unicode_text, block) == nullptr) {
                failure = ClipboardError{ops.last_error(context)};
                ops.free(context, block);  // still ours: the clipboard did not take it
            }
            // On success the block belongs to the clipboard and is not touched again.
        }
    }  // the UTF-16 copy goes here, while the clipboard is still open

    // A failed close changes nothing: the transfer's outcome is already decided.
    static_cast<void>(ops.close(context));
    return failure;  // `text` is released on return, on every path
}

}  // namespace kromadot
