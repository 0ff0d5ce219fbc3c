#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "common/console.hpp"
#include "common/console_window.hpp"
#include "common/fatal.hpp"
#include "common/utf8.hpp"

namespace kromadot {

namespace {

HANDLE standard_handle(StandardStream stream) {
    switch (stream) {
        case StandardStream::input: return GetStdHandle(STD_INPUT_HANDLE);
        case StandardStream::output: return GetStdHandle(STD_OUTPUT_HANDLE);
        case StandardStream::error: return GetStdHandle(STD_ERROR_HANDLE);
    }
    return nullptr;
}

std::uint32_t sharing_processes(void*) {
    // With no room for one entry the call answers 0 even with a console;
    // with too little room it still answers the full count.
    DWORD ids[1];
    return GetConsoleProcessList(ids, 1);
}

bool is_console(void*, StandardStream stream) {
    const HANDLE handle = standard_handle(stream);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

void show(void*, std::string_view line) {
    DWORD written = 0;
    static_cast<void>(WriteConsoleA(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
                                    &written, nullptr));
}

// Shift, Ctrl, Alt and the lock keys alone do not close the window.
bool is_modifier(WORD key) {
    switch (key) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL: return true;
        default: return false;
    }
}

void wait_for_key(void*) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // Keys pressed while the picture was converted do not count.
    static_cast<void>(FlushConsoleInputBuffer(input));
    for (;;) {
        INPUT_RECORD record{};
        DWORD read = 0;
        // A console that cannot be read must not keep the process forever.
        if (!ReadConsoleInputW(input, &record, 1, &read) || read == 0) return;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
            !is_modifier(record.Event.KeyEvent.wVirtualKeyCode)) {
            return;
        }
    }
}

}  // namespace

void init_console() {
    // Standard output is written with WriteFile, which adds nothing; the
    // fatal report goes through the C runtime's stderr, whose text mode
    // would write its line feed as CR LF. Both streams end lines in LF.
    static_cast<void>(_setmode(_fileno(stderr), _O_BINARY));
}

ConsoleWindowOps this_console_window() { return {nullptr, sharing_processes, is_console, show, wait_for_key}; }

std::vector<std::string> collect_arguments(int, char**) {
    // The narrow argv is in the ANSI code page and loses characters outside
    // it; the wide command line keeps a non-ASCII picture path intact.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) fatal("cannot read the command line (error " + std::to_string(GetLastError()) + ")");
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int wlen = static_cast<int>(wcslen(wide[i]));
        std::string arg;
        if (wlen > 0) {
            const int need = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide[i], wlen, nullptr, 0, nullptr, nullptr);
            if (need <= 0) fatal("argument " + std::to_string(i) + " is not valid Unicode (UTF-16)");
            arg.resize(static_cast<std::size_t>(need));
            WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide[i], wlen, arg.data(), need, nullptr, nullptr);
        }
        args.push_back(std::move(arg));
    }
    LocalFree(wide);
    return args;
}

void write_stdout(std::string_view message) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr) fatal("standard output is not available");
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        // A console shows UTF-16 correctly whatever its code page.
        const std::u16string wide = utf8_to_utf16(message);
        DWORD written = 0;
        if (!WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) ||
            written != wide.size()) {
            fatal("failed to write to standard output (error " + std::to_string(GetLastError()) + ")");
        }
        return;
    }
    // Pipes and files get the bytes unchanged: no CR is added to line feeds.
    const char* data = message.data();
    std::size_t left = message.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(out, data, static_cast<DWORD>(left), &written, nullptr) || written == 0) {
            fatal("failed to write to standard output (error " + std::to_string(GetLastError()) + ")");
        }
        data += written;
        left -= written;
    }
}

}  // namespace kromadot
