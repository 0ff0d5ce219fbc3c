// Test helper: prints the clipboard's Unicode text as UTF-8 on standard
// output, bytes unchanged.
//
//   kromadot_clipboard_text [--check-size] [--empty]
//
// With --check-size it also insists that the memory block is exactly the
// text, its terminating zero unit and nothing more; with --empty it empties
// the clipboard after reading, so a later reading cannot see stale text.
// Exit status: 0 text printed, 1 no Unicode text on the clipboard, 2 the
// clipboard cannot be opened, 3 the block is malformed.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

int fail(int status, const char* what, DWORD code = 0) {
    std::fprintf(stderr, "kromadot_clipboard_text: %s", what);
    if (code != 0) std::fprintf(stderr, " (error %lu)", code);
    std::fprintf(stderr, "\n");
    return status;
}

bool write_all(const std::string& bytes) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(out, p, static_cast<DWORD>(left), &written, nullptr) || written == 0) return false;
        p += written;
        left -= written;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool check_size = false;
    bool empty = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check-size") {
            check_size = true;
        } else if (arg == "--empty") {
            empty = true;
        } else {
            return fail(2, "usage: kromadot_clipboard_text [--check-size] [--empty]");
        }
    }
    if (!OpenClipboard(nullptr)) return fail(2, "cannot open the clipboard", GetLastError());
    std::string text;
    int status = 0;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT); data == nullptr) {
        status = fail(1, "the clipboard holds no Unicode text", GetLastError());
    } else if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data)); units == nullptr) {
        status = fail(3, "cannot lock the clipboard's block", GetLastError());
    } else {
        const std::size_t capacity = GlobalSize(data) / sizeof(wchar_t);
        std::size_t length = 0;
        while (length < capacity && units[length] != L'\0') ++length;
        if (length == capacity) {
            status = fail(3, "the text has no terminating zero unit");
        } else if (check_size && GlobalSize(data) != (length + 1) * sizeof(wchar_t)) {
            std::fprintf(stderr, "kromadot_clipboard_text: block of %zu bytes for %zu units\n",
                         static_cast<std::size_t>(GlobalSize(data)), length);
            status = 3;
        } else if (length > 0) {
            const int n = static_cast<int>(length);
            const int need = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units, n, nullptr, 0, nullptr, nullptr);
            if (need <= 0) {
                status = fail(3, "the text is not valid UTF-16");
            } else {
                text.resize(static_cast<std::size_t>(need));
                WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units, n, text.data(), need, nullptr, nullptr);
            }
        }
        GlobalUnlock(data);
    }
    if (empty && !EmptyClipboard()) status = fail(2, "cannot empty the clipboard", GetLastError());
    CloseClipboard();
    if (status == 0 && !write_all(text)) return fail(2, "cannot write to standard output", GetLastError());
    return status;
}
