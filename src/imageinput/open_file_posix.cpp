#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "imageinput/open_file.hpp"

namespace kromadot {

namespace {

DecodeError os_error(int code) { return {DecodeErrorKind::io, {}, code}; }

}  // namespace

DecodeResult<OpenedFile> open_for_reading(std::string_view path) {
    // fopen takes a NUL-terminated name; an embedded NUL would silently name
    // another file.
    if (path.find('\0') != std::string_view::npos) return unexpected(os_error(EINVAL));
    OpenedFile opened;
    errno = 0;
    opened.file = std::fopen(std::string(path).c_str(), "rb");
    if (opened.file == nullptr) return unexpected(os_error(errno != 0 ? errno : EIO));
    // A directory opens fine here but fails at the first read, after the
    // extension has been judged; report it at once, as Windows does.
    struct stat info {};
    if (fstat(fileno(opened.file), &info) != 0) return unexpected(os_error(errno != 0 ? errno : EIO));
    if (S_ISDIR(info.st_mode)) return unexpected(os_error(EISDIR));
    opened.buffer = std::make_unique<char[]>(file_buffer_size);
    if (std::setvbuf(opened.file, opened.buffer.get(), _IOFBF, file_buffer_size) != 0) {
        return unexpected(os_error(errno != 0 ? errno : EIO));
    }
    return opened;
}

std::string os_error_message(int code) {
    std::string message = std::strerror(code);
    while (!message.empty() && std::strchr(" \t\r\n\v\f", message.back()) != nullptr) message.pop_back();
    return message;
}

int stdio_error_code() { return errno != 0 ? errno : EIO; }

}  // namespace kromadot
