// Opening the picture file and naming operating-system errors. One
// implementation per platform (open_file_posix.cpp, open_file_windows.cpp);
// CMake picks one.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "imageinput/decoded_picture.hpp"

namespace kromadot {

// Size of the stdio buffer every picture file is read through.
inline constexpr std::size_t file_buffer_size = 8192;

// An open picture file. The stdio buffer is ours, so it must outlive the
// stream; the destructor closes the stream first.
struct OpenedFile {
    std::unique_ptr<char[]> buffer;
    std::FILE* file = nullptr;

    OpenedFile() = default;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    OpenedFile(OpenedFile&& other) noexcept : buffer(std::move(other.buffer)), file(other.file) { other.file = nullptr; }
    OpenedFile& operator=(OpenedFile&&) = delete;
    ~OpenedFile() {
        if (file != nullptr) std::fclose(file);
    }
};

// Opens `path` (UTF-8) for reading. A failure, a directory included, is the
// io error carrying the operating system's error code.
DecodeResult<OpenedFile> open_for_reading(std::string_view path);

// The operating system's message for `code`, trailing white space removed.
std::string os_error_message(int code);

// The operating system's code for the stdio failure that just happened.
int stdio_error_code();

}  // namespace kromadot
