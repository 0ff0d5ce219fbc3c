#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <iterator>

#include "common/utf8.hpp"
#include "imageinput/open_file.hpp"

namespace kromadot {

namespace {

DecodeError os_error(int code) { return {DecodeErrorKind::io, {}, code}; }

// The C runtime keeps the Windows error code of its last failed system call
// in _doserrno; errno only holds a rough POSIX translation of it.
int last_windows_error() {
    const unsigned long dos = _doserrno;
    if (dos != 0) return static_cast<int>(dos);
    const DWORD last = GetLastError();
    return last != 0 ? static_cast<int>(last) : ERROR_READ_FAULT;
}

std::string to_utf8(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int need = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (need <= 0) return {};
    std::string out(static_cast<std::size_t>(need), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), need, nullptr, nullptr);
    return out;
}

}  // namespace

DecodeResult<OpenedFile> open_for_reading(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return unexpected(os_error(ERROR_INVALID_NAME));
    // The narrow fopen would go through the ANSI code page and lose
    // characters outside it; the UTF-16 name reaches the file system intact.
    const std::u16string utf16 = utf8_to_utf16(path);
    const std::wstring wide(utf16.begin(), utf16.end());
    OpenedFile opened;
    _doserrno = 0;
    SetLastError(0);
    opened.file = _wfopen(wide.c_str(), L"rb");
    if (opened.file == nullptr) return unexpected(os_error(last_windows_error()));
    opened.buffer = std::make_unique<char[]>(file_buffer_size);
    if (std::setvbuf(opened.file, opened.buffer.get(), _IOFBF, file_buffer_size) != 0) {
        return unexpected(os_error(last_windows_error()));
    }
    return opened;
}

std::string os_error_message(int code) {
    wchar_t text[512];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(code), 0, text, static_cast<DWORD>(std::size(text)), nullptr);
    std::string message = to_utf8(text, static_cast<int>(length));
    while (!message.empty() && (message.back() == ' ' || message.back() == '\t' || message.back() == '\r' ||
                                message.back() == '\n' || message.back() == '\v' || message.back() == '\f')) {
        message.pop_back();
    }
    if (message.empty()) message = "Unknown error";
    return message;
}

int stdio_error_code() { return last_windows_error(); }

}  // namespace kromadot
