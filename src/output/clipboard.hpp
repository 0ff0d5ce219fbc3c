// Putting one text on the clipboard as Unicode text. On Windows the transfer
// is written against a table of the clipboard and global-memory operations,
// so the tests can run the very same code with a table that records every
// call and fails at any step, on any platform. Linux has no such calls: its
// copy_to_clipboard() hands the text to the desktop's clipboard helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/text_pieces.hpp"

namespace kromadot {

// The operating-system error code of the step that failed.
struct ClipboardError {
    std::uint32_t code = 0;
};

inline constexpr std::uint32_t clipboard_unicode_text = 13;  // CF_UNICODETEXT
inline constexpr std::uint32_t movable_zeroed_memory = 0x42;  // GMEM_MOVEABLE | GMEM_ZEROINIT

// The nine platform operations. `context` is handed to every call so a
// backend can keep its state without globals.
struct ClipboardOps {
    void* context = nullptr;
    bool (*open)(void* context) = nullptr;                                       // OpenClipboard(NULL)
    void* (*alloc)(void* context, std::uint32_t flags, std::size_t bytes) = nullptr;  // GlobalAlloc
    void* (*lock)(void* context, void* block) = nullptr;                         // GlobalLock
    void (*unlock)(void* context, void* block) = nullptr;                        // GlobalUnlock
    void (*empty)(void* context) = nullptr;                                      // EmptyClipboard
    void* (*set)(void* context, std::uint32_t format, void* block) = nullptr;    // SetClipboardData
    void (*free)(void* context, void* block) = nullptr;                          // GlobalFree
    bool (*close)(void* context) = nullptr;                                      // CloseClipboard
    std::uint32_t (*last_error)(void* context) = nullptr;                        // GetLastError
};

// Places `text` on the clipboard through `ops`. Nothing on success, else the
// error code read right after the failing step.
[[nodiscard]] std::optional<ClipboardError> copy_to_clipboard_with(const ClipboardOps& ops, std::string text);

// Places `text` on this platform's own clipboard: through the operations
// above on Windows, through the desktop's helper program on Linux. Returns
// only once the text can be pasted.
[[nodiscard]] std::optional<ClipboardError> copy_to_clipboard(std::string text);

// The same for a text that `write` produces piece by piece. On Linux the
// pieces go to the helper as they come, so the text is never held whole;
// Windows must count the text's UTF-16 units before it opens the clipboard,
// so there the pieces are gathered first (`expected_size`, when not 0, is
// what to make room for). A text the writer withdraws (returns false) never
// reaches the clipboard and gives an error.
[[nodiscard]] std::optional<ClipboardError> copy_to_clipboard_in_pieces(const TextWriter& write,
                                                                      std::size_t expected_size = 0);

#if !defined(_WIN32)
// copy_to_clipboard_in_pieces with `between_start_and_id`, when not null,
// called right after the helper has started and before its process id is
// known, the moment a fatal end on another thread must not miss (the tests
// end the process there).
[[nodiscard]] std::optional<ClipboardError> copy_to_clipboard_in_pieces_pausing(const TextWriter& write,
                                                                              void (*between_start_and_id)());
#endif

// A readable description of a clipboard error on this platform (for the
// fatal report), including the code.
std::string describe_clipboard_error(const ClipboardError& error);

}  // namespace kromadot
