// Putting one text on the clipboard as Unicode text, whole or as a stream.
// On Windows the transfer is written against a table of the clipboard and
// global-memory operations, so the tests can run the very same code with a
// table that records every call and fails at any step, on any platform.
// Linux has no such calls: the text goes to the desktop's clipboard helper.
// The two platforms' files behind this one: clipboard_windows.cpp and
// clipboard_linux.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "common/text_pieces.hpp"

namespace kromadot {

// Why a text did not reach the clipboard. On Windows always a failed
// system call; on Linux also what the helper program did or what is missing.
enum class ClipboardFailure : std::uint8_t {
    system,             // a system call failed: `code` is its error code (GetLastError, errno)
    no_display,         // neither WAYLAND_DISPLAY nor DISPLAY is set
    no_wayland_helper,  // WAYLAND_DISPLAY is set, no wl-copy on PATH
    no_x11_helper,      // DISPLAY is set, neither xclip nor xsel on PATH
    no_helper_at_all,   // both are set, none of the three on PATH
    withdrawn,          // the writer withdrew the text before its end
    helper_failed,      // `helper` exited with status `code`
    helper_killed,      // `helper` was ended by signal `code`
    no_takeover,        // `helper` exited, but the clipboard kept its owner
    display_lost,       // the X server went away while `helper` took over
};

struct ClipboardError {
    std::uint32_t code = 0;  // see `failure`
    ClipboardFailure failure = ClipboardFailure::system;
    const char* helper = nullptr;  // the helper program concerned, for the helper's failures
};

inline constexpr std::uint32_t clipboard_unicode_text = 13;  // CF_UNICODETEXT
inline constexpr std::uint32_t movable_zeroed_memory = 0x42;  // GMEM_MOVEABLE | GMEM_ZEROINIT

// The nine platform operations, and a way to give memory back. `context`
// is handed to every call so a backend can keep its state without globals.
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
    // Not a clipboard operation: gives back the pages of text bytes the
    // transfer has converted and never reads again (nothing when null).
    // Called while the block is filled, on the threads that fill it.
    void (*forget)(void* context, const char* bytes, std::size_t size) = nullptr;
};

// Places `text` on the clipboard through `ops`. Nothing on success, else the
// error code read right after the failing step.
[[nodiscard]] std::optional<ClipboardError> copy_to_clipboard_with(const ClipboardOps& ops, std::string text);

// Places `text` on this platform's own clipboard: through the operations
// above on Windows, through the desktop's helper program on Linux. Returns
// only once the text can be pasted.
[[nodiscard]] std::optional<ClipboardError> copy_to_clipboard(std::string text);

// A text put on the clipboard while it is being made: the stream is opened,
// written piece by piece, and then committed (the whole text goes on the
// clipboard) or withdrawn (the clipboard keeps what it had). On Linux the
// opening starts the desktop's helper, which reads the pieces as they come,
// so the text is never held whole here; on Windows the pieces are gathered
// (`expected_size`, when not 0, is what to make room for), as the clipboard
// can be opened only once the text's UTF-16 length is known, and the commit
// makes the transfer. A stream is opened and ended on one thread and written
// by one thread at a time: the dithering's threads take turns writing its
// pieces (RowFlow), the last of them done before it is ended. One that goes
// away neither committed nor withdrawn is withdrawn.
struct ClipboardStreamState;
struct ClipboardStreamEnd {
    void operator()(ClipboardStreamState* stream) const;  // withdraws
};
using ClipboardStream = std::unique_ptr<ClipboardStreamState, ClipboardStreamEnd>;

[[nodiscard]] Expected<ClipboardStream, ClipboardError> open_clipboard_stream(std::size_t expected_size = 0);
// Adds the next piece. False once the stream takes no more (the helper has
// gone): the rest of the text need not be made, and the commit says why.
bool write_to_clipboard(ClipboardStreamState& stream, std::string_view piece);
// The text is whole: nothing once it can be pasted, else the error.
[[nodiscard]] std::optional<ClipboardError> commit_clipboard(ClipboardStream stream);
// The text will not be whole: it never reaches the clipboard. The error
// says so (or says what failed on the way).
ClipboardError withdraw_clipboard(ClipboardStream stream);

#if !defined(_WIN32)
// open_clipboard_stream with `between_start_and_id`, when not null, called
// right after the helper has started and before its process id is known,
// the moment a fatal end on another thread must not miss (the tests end
// the process there).
[[nodiscard]] Expected<ClipboardStream, ClipboardError> open_clipboard_stream_pausing(
    std::size_t expected_size, void (*between_start_and_id)());
#endif

// A text that `write` makes piece by piece, through a stream: committed
// when the writer finishes, withdrawn when it gives up (returns false).
[[nodiscard]] std::optional<ClipboardError> copy_to_clipboard_in_pieces(const TextWriter& write,
                                                                      std::size_t expected_size = 0);

// A readable description of a clipboard error on this platform (for the
// fatal report), including the code.
std::string describe_clipboard_error(const ClipboardError& error);

}  // namespace kromadot
