#include "imageinput/byte_source.hpp"

#include "imageinput/open_file.hpp"

#include <cerrno>
#include <cstring>

namespace kromadot {

namespace {

DecodeError io_error(int code) { return {DecodeErrorKind::io, {}, code}; }

}  // namespace

ByteSource memory_source(std::span<const std::uint8_t> bytes) {
    ByteSource source;
    source.memory = bytes;
    return source;
}

DecodeResult<std::size_t> read_some(ByteSource& source, void* into, std::size_t size) {
    if (source.file != nullptr) {
        const std::size_t n = std::fread(into, 1, size, source.file);
        if (n < size && std::ferror(source.file)) {
            return unexpected(io_error(stdio_error_code()));
        }
        return n;
    }
    const std::uint64_t available =
        source.position < source.memory.size() ? source.memory.size() - source.position : 0;
    const std::size_t n = available < size ? static_cast<std::size_t>(available) : size;
    if (n > 0) std::memcpy(into, source.memory.data() + source.position, n);
    source.position += n;
    return n;
}

DecodeResult<bool> read_exact(ByteSource& source, void* into, std::size_t size) {
    auto n = read_some(source, into, size);
    if (!n) return unexpected(std::move(n).error());
    if (*n != size) return unexpected(truncated_error());
    return true;
}

DecodeResult<std::uint64_t> source_size(ByteSource& source) {
    if (source.file == nullptr) return static_cast<std::uint64_t>(source.memory.size());
    errno = 0;
    const auto here = current_offset(source);
    if (std::fseek(source.file, 0, SEEK_END) != 0) return unexpected(io_error(stdio_error_code()));
    const auto end = current_offset(source);
    auto back = seek_to(source, here);
    if (!back) return unexpected(std::move(back).error());
    return end;
}

DecodeResult<bool> seek_to(ByteSource& source, std::uint64_t offset) {
    if (source.file == nullptr) {
        source.position = offset;
        return true;
    }
    errno = 0;
#if defined(_WIN32)
    const int rc = _fseeki64(source.file, static_cast<long long>(offset), SEEK_SET);
#else
    const int rc = fseeko(source.file, static_cast<off_t>(offset), SEEK_SET);
#endif
    if (rc != 0) return unexpected(io_error(stdio_error_code()));
    return true;
}

std::uint64_t current_offset(ByteSource& source) {
    if (source.file == nullptr) return source.position;
#if defined(_WIN32)
    const long long pos = _ftelli64(source.file);
#else
    const off_t pos = ftello(source.file);
#endif
    return pos < 0 ? 0 : static_cast<std::uint64_t>(pos);
}

DecodeResult<std::vector<std::uint8_t>> read_all(ByteSource& source, std::uint64_t max_bytes) {
    auto total = source_size(source);
    if (!total) return unexpected(std::move(total).error());
    const std::uint64_t here = current_offset(source);
    const std::uint64_t rest = *total > here ? *total - here : 0;
    if (rest > max_bytes) return unexpected(memory_limit_error());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rest));
    auto n = read_some(source, bytes.data(), bytes.size());
    if (!n) return unexpected(std::move(n).error());
    bytes.resize(*n);
    return bytes;
}

}  // namespace kromadot
