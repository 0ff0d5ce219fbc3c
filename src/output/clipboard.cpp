// The clipboard transfer, written once against the table of operations.
// The clipboard is opened once and closed on every path on which it was
// opened; each failure's code is read straight after the failing call,
// before any other operation can overwrite it.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/utf8.hpp"
#include "output/clipboard.hpp"

namespace kromadot {

namespace {

// The payload: the text as UTF-16 in machine order, then one zero unit.
// Allocated once at its final size and written once: the texts run to tens
// of megabytes. Our own texts are ASCII, one unit per byte; anything else
// goes through the full decoder.
struct Utf16Payload {
    std::unique_ptr<char16_t[]> units;
    std::size_t count = 0;  // the terminator included
};

Utf16Payload utf16_payload(std::string_view text) {
    Utf16Payload payload;
    bool ascii = true;
    for (const char c : text) ascii &= static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        payload.count = text.size() + 1;
        payload.units = std::make_unique_for_overwrite<char16_t[]>(payload.count);
        for (std::size_t i = 0; i < text.size(); ++i) {
            payload.units[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
        }
    } else {
        const std::u16string units = utf8_to_utf16(text);
        payload.count = units.size() + 1;
        payload.units = std::make_unique_for_overwrite<char16_t[]>(payload.count);
        std::memcpy(payload.units.get(), units.data(), units.size() * sizeof(char16_t));
    }
    payload.units[payload.count - 1] = u'\0';
    return payload;
}

}  // namespace

std::optional<ClipboardError> copy_to_clipboard_with(const ClipboardOps& ops, std::string text) {
    void* const context = ops.context;
    if (!ops.open(context)) {
        return ClipboardError{ops.last_error(context)};  // not opened, so not closed
    }

    std::optional<ClipboardError> failure;
    {
        const Utf16Payload payload = utf16_payload(text);
        const std::size_t payload_bytes = payload.count * sizeof(char16_t);

        void* const block = ops.alloc(context, movable_zeroed_memory, payload_bytes);
        if (block == nullptr) {
            failure = ClipboardError{ops.last_error(context)};  // clipboard untouched
        } else if (void* const address = ops.lock(context, block); address == nullptr) {
            // No address to write to: give the block back before the
            // clipboard is emptied, so it keeps its previous content.
            failure = ClipboardError{ops.last_error(context)};
            ops.free(context, block);
        } else {
            std::memcpy(address, payload.units.get(), payload_bytes);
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
