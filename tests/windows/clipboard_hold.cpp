// Test helper: holds the clipboard open, as a busy program would.
//
//   kromadot_clipboard_hold [--set TEXT] SECONDS
//
// Opens the clipboard with a message-only window of its own (a program that
// opens it without a window does not keep others out), after first putting
// TEXT on it as Unicode text when asked. Prints "holding" and a line feed
// once the clipboard is open, then keeps it open until SECONDS have passed
// or standard input ends, whichever comes first.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "kromadot_clipboard_hold: %s (error %lu)\n", what, GetLastError());
    return 2;
}

DWORD WINAPI wait_for_end_of_input(void*) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buf[256];
    DWORD n = 0;
    while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
    }
    return 0;
}

bool put_text(HWND owner, const std::wstring& text) {
    if (!OpenClipboard(owner)) return false;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    bool ok = block != nullptr;
    if (ok) {
        std::memcpy(GlobalLock(block), text.c_str(), bytes);
        GlobalUnlock(block);
        EmptyClipboard();
        ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
        if (!ok) GlobalFree(block);
    }
    CloseClipboard();
    return ok;
}

}  // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) return fail("cannot read the command line");
    const bool set = argc == 4 && std::wcscmp(argv[1], L"--set") == 0;
    if (!set && argc != 2) {
        std::fprintf(stderr, "usage: kromadot_clipboard_hold [--set TEXT] SECONDS\n");
        return 2;
    }
    const DWORD seconds = static_cast<DWORD>(std::wcstoul(argv[argc - 1], nullptr, 10));

    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"kromadot_clipboard_hold";
    if (!RegisterClassW(&window_class)) return fail("cannot register the window class");
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, nullptr);
    if (window == nullptr) return fail("cannot create the window");

    if (set && !put_text(window, argv[2])) return fail("cannot put the text on the clipboard");
    if (!OpenClipboard(window)) return fail("cannot open the clipboard");

    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "holding\n", 8, &written, nullptr);

    HANDLE reader = CreateThread(nullptr, 0, wait_for_end_of_input, nullptr, 0, nullptr);
    const ULONGLONG deadline = GetTickCount64() + 1000ULL * seconds;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        const DWORD got = MsgWaitForMultipleObjects(reader != nullptr ? 1 : 0, &reader, FALSE,
                                                    static_cast<DWORD>(deadline - now), QS_ALLINPUT);
        if (got != WAIT_OBJECT_0 + (reader != nullptr ? 1 : 0)) break;  // input ended, or time is up
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    CloseClipboard();
    DestroyWindow(window);
    LocalFree(argv);
    return 0;
}
