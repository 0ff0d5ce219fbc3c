// The Windows clipboard: the transfer's operations are the user32 clipboard
// and kernel32 global-memory calls themselves.
#include <windows.h>

#include <cstdint>
#include <string>

#include "output/clipboard.hpp"

namespace kromadot {

namespace {

// Puts text on the Windows clipboard and turns an error code into readable text. Thin wrappers,
// which ignore their first argument, are bundled into a ClipboardOps and handed to
// copy_to_clipboard_with. The piecewise form gathers the whole text in memory first, then takes
// that same path.
bool open_clipboard(void*) { return OpenClipboard(nullptr) != 0; }
void* alloc_block(void*, std::uint32_t flags, std::size_t bytes) { return GlobalAlloc(flags, bytes); }
void* lock_block(void*, void* block) { return GlobalLock(block); }
// GlobalUnlock also returns zero when the last lock is released, so its result alone does not mean
// failure.
void unlock_block(void*, void* block) { static_cast<void>(GlobalUnlock(block)); }
void empty_clipboard(void*) { static_cast<void>(EmptyClipboard()); }
// On success the system owns the block and it must not be freed; on null it still belongs to the
// caller.
void* set_clipboard(void*, std::uint32_t format, void* block) { return SetClipboardData(format, block); }
void free_block(void*, void* block) { static_cast<void>(GlobalFree(block)); }
bool close_clipboard(void*) { return CloseClipboard() != 0; }
std::uint32_t last_error(void*) { return GetLastError(); }

// The text's bytes already converted: the whole pages among them are marked
// as no longer needed, so the system may take them back at once instead of
// when the text is freed, and the transfer's peak is lower. The pages stay
// the text's, readable and committed; what they hold is undefined from now
// on, and nothing reads it again. Only whole pages inside the range: the
// bytes around it may still be read.
void forget_text(void*, const char* bytes, std::size_t size) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const auto page = static_cast<std::uintptr_t>(system.dwPageSize);
    const auto start = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + size) / page * page;
    if (end > first) {
        static_cast<void>(VirtualAlloc(reinterpret_cast<void*>(first), end - first, MEM_RESET, PAGE_READWRITE));
    }
}

}  // namespace

std::optional<ClipboardError> copy_to_clipboard(std::string text) {
    const ClipboardOps ops{nullptr,         open_clipboard, alloc_block, lock_block,      unlock_block,
                           empty_clipboard, set_clipboard,  free_block,  close_clipboard, last_error,
                           forget_text};
    return copy_to_clipboard_with(ops, std::move(text));
}

// The pieces are gathered: the transfer needs the text's length before the
// clipboard is opened.
struct ClipboardStreamState {
    std::string text;
};

void ClipboardStreamEnd::operator()(ClipboardStreamState* stream) const { delete stream; }

Expected<ClipboardStream, ClipboardError> open_clipboard_stream(std::size_t expected_size) {
    ClipboardStream stream(new ClipboardStreamState);
    stream->text.reserve(expected_size);
    return stream;
}

bool write_to_clipboard(ClipboardStreamState& stream, std::string_view piece) {
    stream.text.append(piece);
    return true;
}

std::optional<ClipboardError> commit_clipboard(ClipboardStream stream) {
    return copy_to_clipboard(std::move(stream->text));
}

ClipboardError withdraw_clipboard(ClipboardStream) {
    return ClipboardError{ERROR_CANCELLED};  // the clipboard was never opened
}

std::string describe_clipboard_error(const ClipboardError& error) {
    const std::string suffix = "(os error " + std::to_string(error.code) + ")";
    wchar_t message[512];
    // No insert arguments are passed, so placeholders such as %1 must stay as they are. Failure
    // gives length 0, which ends in the "unknown error" text.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error.code,
                                        0, message, static_cast<DWORD>(sizeof message / sizeof message[0]), nullptr);
    // Keeps the suffix on the same line: "Access is denied.\r\n" goes from 19 characters to 17.
    DWORD end = length;
    while (end > 0 && (message[end - 1] == L'\r' || message[end - 1] == L'\n' || message[end - 1] == L' ')) --end;
    if (end == 0) return "unknown error " + suffix;
    // Measures only; with an explicit length, no terminator is counted.
    const int size = WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(end), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return "unknown error " + suffix;
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(end), text.data(), size, nullptr, nullptr);
    return text + " " + suffix;
}

}  // namespace kromadot
