/*
 * Gives memory and open files one set of operations for reading, seeking and measuring, chosen by
 * whether the source has a file pointer. For files, offsets are relative to the source's base, so
 * a part of a file reads like a source of its own. A memory source carries its own position, but
 * file sources on the same handle share one, so code that alternates between them has to seek
 * before reading. Running short is no error in the basic read; the stricter helpers turn it into
 * the truncated error.
 */
#include "imageinput/byte_source.hpp"

#include "imageinput/open_file.hpp"

#include <cerrno>
#include <cstring>

namespace kromadot {

namespace {

DecodeError io_error(int code) { return {DecodeErrorKind::io, {}, code}; }

DecodeResult<void> file_seek(std::FILE* file, std::uint64_t offset) {
    // Clears any code an earlier call left behind.
    errno = 0;
#if defined(_WIN32)
    const int rc = _fseeki64(file, static_cast<long long>(offset), SEEK_SET);
#else
    const int rc = fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
    if (rc != 0) return unexpected(io_error(stdio_error_code()));
    return {};
}

std::uint64_t file_offset(std::FILE* file) {
#if defined(_WIN32)
    const long long pos = _ftelli64(file);
#else
    const off_t pos = ftello(file);
#endif
    // A failed query returns -1, which would otherwise wrap to a huge offset.
    return pos < 0 ? 0 : static_cast<std::uint64_t>(pos);
}

}  // namespace

ByteSource memory_source(std::span<const std::uint8_t> bytes) {
    ByteSource source;
    source.memory = bytes;
    return source;
}

DecodeResult<ByteSource> part_of(ByteSource& source, std::uint64_t offset, std::uint64_t length) {
    if (source.file == nullptr) {
        const std::uint64_t size = source.memory.size();
        const std::uint64_t from = offset < size ? offset : size;
        // Clamps to the bytes that exist: offset 90 and length 20 in 100 bytes give a part of 10,
        // and an offset past the end gives an empty one.
        const std::uint64_t count = length < size - from ? length : size - from;
        // The part views the same bytes without copying, so they must outlive it.
        return memory_source(source.memory.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(count)));
    }
    ByteSource part;
    part.file = source.file;
    part.base = source.base + offset;
    part.length = length;
    // UINT64_MAX stands for no limit. Under a limited source, the new part is cut so that it
    // cannot reach past its parent's end.
    if (source.length != UINT64_MAX) {
        const std::uint64_t left = offset < source.length ? source.length - offset : 0;
        part.length = length < left ? length : left;
    }
    // Puts the handle at the part's start, ready to read; this moves the parent's position too.
    auto moved = seek_to(part, 0);
    if (!moved) return pass_on(moved);
    return part;
}

DecodeResult<std::size_t> read_some(ByteSource& source, void* into, std::size_t size) {
    if (source.file != nullptr) {
        if (source.length != UINT64_MAX) {
            const std::uint64_t here = current_offset(source);
            const std::uint64_t left = here < source.length ? source.length - here : 0;
            // Without this cut a read would run on into the file's bytes behind the part: at 8 of
            // 10, a request for 5 gets 2.
            if (left < size) size = static_cast<std::size_t>(left);
        }
        const std::size_t n = std::fread(into, 1, size, source.file);
        // A short count alone may just be the end of the file, so only the stream's error flag
        // makes it a failure.
        if (n < size && std::ferror(source.file)) {
            return unexpected(io_error(stdio_error_code()));
        }
        return n;
    }
    const std::uint64_t available =
        source.position < source.memory.size() ? source.memory.size() - source.position : 0;
    const std::size_t n = available < size ? static_cast<std::size_t>(available) : size;
    // The position may lie past the end after a seek, so no pointer is formed from it unless there
    // is something to copy.
    if (n > 0) std::memcpy(into, source.memory.data() + source.position, n);
    source.position += n;
    return n;
}

DecodeResult<void> read_exact(ByteSource& source, void* into, std::size_t size) {
    auto n = read_some(source, into, size);
    if (!n) return pass_on(n);
    if (*n != size) return unexpected(truncated_error());
    return {};
}

DecodeResult<std::uint64_t> source_size(ByteSource& source) {
    if (source.file == nullptr) return static_cast<std::uint64_t>(source.memory.size());
    errno = 0;
    // Measuring moves the shared handle to the end, so the position is remembered here and
    // restored below.
    const std::uint64_t here = file_offset(source.file);
    if (std::fseek(source.file, 0, SEEK_END) != 0) return unexpected(io_error(stdio_error_code()));
    const std::uint64_t end = file_offset(source.file);
    auto back = file_seek(source.file, here);
    if (!back) return pass_on(back);
    // A part with base 100 and length 80 in a 150-byte file has size 50.
    const std::uint64_t size = end > source.base ? end - source.base : 0;
    return size < source.length ? size : source.length;
}

DecodeResult<void> seek_to(ByteSource& source, std::uint64_t offset) {
    if (source.file == nullptr) {
        // Any offset is accepted; one past the end shows up as a read of 0 bytes.
        source.position = offset;
        return {};
    }
    return file_seek(source.file, source.base + offset);
}

std::uint64_t current_offset(ByteSource& source) {
    if (source.file == nullptr) return source.position;
    const std::uint64_t pos = file_offset(source.file);
    return pos > source.base ? pos - source.base : 0;
}

DecodeResult<std::uint64_t> bytes_left(ByteSource& source) {
    auto total = source_size(source);
    if (!total) return pass_on(total);
    const std::uint64_t here = current_offset(source);
    return *total > here ? *total - here : 0;
}

DecodeResult<void> require_left(ByteSource& source, std::uint64_t size) {
    auto left = bytes_left(source);
    if (!left) return pass_on(left);
    if (*left < size) return unexpected(truncated_error());
    return {};
}

DecodeResult<void> read_more(ByteSource& source, std::vector<std::uint8_t>& bytes, std::uint64_t count) {
    auto left = bytes_left(source);
    if (!left) return pass_on(left);
    const std::uint64_t rest = *left;
    const std::size_t old_size = bytes.size();
    // Grows by no more than the source still holds, so a huge count does not cause a huge
    // allocation.
    bytes.resize(old_size + static_cast<std::size_t>(rest < count ? rest : count));
    auto n = read_some(source, bytes.data() + old_size, bytes.size() - old_size);
    if (!n) return pass_on(n);
    // Drops the unfilled tail after a short read. That is not an error, so callers that need the
    // full count must compare sizes.
    bytes.resize(old_size + *n);
    return {};
}

DecodeResult<std::vector<std::uint8_t>> read_up_to(ByteSource& source, std::uint64_t count) {
    std::vector<std::uint8_t> bytes;
    auto read = read_more(source, bytes, count);
    if (!read) return pass_on(read);
    return bytes;
}

}  // namespace kromadot
