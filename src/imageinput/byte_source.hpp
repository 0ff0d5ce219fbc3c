// The picture's bytes as a decoder sees them: either an open file read through
// an 8 KiB stdio buffer, or a byte buffer (tests and fuzzers), or a stretch
// of either (an icon's entry). Decoders only use the functions below, never
// the file itself, and read what they need: libraries are fed through their
// own stream interfaces wherever they have one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "imageinput/decoded_picture.hpp"

namespace kromadot {

struct ByteSource {
    std::FILE* file = nullptr;             // when reading a file
    std::span<const std::uint8_t> memory;  // when reading a buffer
    std::uint64_t position = 0;            // for the buffer
    // For a file: the stretch the decoder sees starts at `base`, and reads
    // stop `length` bytes after it. Offsets below count from `base`.
    std::uint64_t base = 0;
    std::uint64_t length = UINT64_MAX;
};

ByteSource memory_source(std::span<const std::uint8_t> bytes);

// The `length` bytes from `offset` on of `source` as a source of their own,
// positioned at its start; the caller has checked that they lie within it.
DecodeResult<ByteSource> part_of(ByteSource& source, std::uint64_t offset, std::uint64_t length);

// Reads exactly `size` bytes; a short read is the truncated error, an
// operating-system failure the io error.
DecodeResult<void> read_exact(ByteSource& source, void* into, std::size_t size);

// Reads up to `size` bytes; returns how many were read (0 at the end).
DecodeResult<std::size_t> read_some(ByteSource& source, void* into, std::size_t size);

// Total size of the source in bytes.
DecodeResult<std::uint64_t> source_size(ByteSource& source);

// Moves to an absolute offset (it may lie past the end; the next read fails).
DecodeResult<void> seek_to(ByteSource& source, std::uint64_t offset);

std::uint64_t current_offset(ByteSource& source);

// How many bytes the source holds from the current offset to its end.
DecodeResult<std::uint64_t> bytes_left(ByteSource& source);
// The truncated error unless at least `size` bytes are left: fixed-size
// pixel data is checked once, before it is read.
DecodeResult<void> require_left(ByteSource& source, std::uint64_t size);

// The next `count` bytes of the source, or all that is left when fewer are,
// in one buffer: for libraries that decode from memory only. The caller
// bounds `count` by what it may hold.
DecodeResult<std::vector<std::uint8_t>> read_up_to(ByteSource& source, std::uint64_t count);
// The same, added to the end of `bytes`.
DecodeResult<void> read_more(ByteSource& source, std::vector<std::uint8_t>& bytes, std::uint64_t count);

}  // namespace kromadot
