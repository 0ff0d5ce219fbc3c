// A small bounds-checked reader over a ByteSource for our own decoders. It
// pulls the source through a fixed 64 KiB buffer so that per-byte reads in
// run-length and text decoders stay cheap, and it never hands out a byte that
// is not there: every read reports success, and after the first failure the
// reader keeps that failure (end of data is the truncated error, an operating
// system failure the io error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "imageinput/byte_source.hpp"
#include "imageinput/decoded_picture.hpp"

namespace kromadot {

// Little-endian and big-endian numbers out of a byte buffer.
inline std::uint16_t load_u16le(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t load_u32le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint16_t load_u16be(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t load_u32be(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

struct BufferedReader {
    explicit BufferedReader(ByteSource& source);

    // One byte; false at the end of the data or on a failed read.
    [[nodiscard]] bool byte(std::uint8_t& out) {
        if (next_ == end_ && !refill()) return false;
        out = buffer_[next_++];
        return true;
    }
    // Exactly `size` bytes into `into`.
    [[nodiscard]] bool bytes(void* into, std::size_t size);
    // Skips `size` bytes forward; fails if they are not all there.
    [[nodiscard]] bool skip(std::uint64_t size);
    // The next byte without taking it.
    [[nodiscard]] bool peek(std::uint8_t& out) {
        if (next_ == end_ && !refill()) return false;
        out = buffer_[next_];
        return true;
    }
    // Takes the byte the last successful peek() showed.
    void take_peeked() { next_++; }

    [[nodiscard]] bool u16le(std::uint16_t& out) { return number(out, load_u16le); }
    [[nodiscard]] bool u32le(std::uint32_t& out) { return number(out, load_u32le); }
    [[nodiscard]] bool u16be(std::uint16_t& out) { return number(out, load_u16be); }
    [[nodiscard]] bool u32be(std::uint32_t& out) { return number(out, load_u32be); }

    // The decimal digits from here on, up to the first other byte (not
    // taken) or the end of the data, as a number; the caller has seen a
    // digit come first. Nothing when the number goes above `cap`. Only a
    // failed read other than the end of the data is an error.
    [[nodiscard]] DecodeResult<std::optional<std::uint32_t>> decimal(std::uint32_t cap);

    // Offset in the source of the next byte this reader hands out.
    std::uint64_t offset() const { return source_offset_ - (end_ - next_); }
    // Moves to an absolute offset in the source (dropping what is buffered).
    [[nodiscard]] bool seek(std::uint64_t offset);
    // How many bytes the source holds from offset() to its end.
    DecodeResult<std::uint64_t> remaining();
    // The truncated error unless at least `size` bytes are left: fixed-size
    // pixel data is checked once, before the pixel loop.
    DecodeResult<void> require(std::uint64_t size);

    // Whether a read has failed, and why: the end of the data is the
    // truncated error, an operating-system failure the io error.
    bool failed() const { return failed_; }
    const DecodeError& error() const { return error_; }
    // The failure that stopped the last read, to hand back.
    Unexpected<DecodeError> failure() const { return unexpected(error_); }

private:
    bool refill();
    template <class T>
    bool number(T& out, T (*load)(const std::uint8_t*)) {
        std::uint8_t b[sizeof(T)];
        if (!bytes(b, sizeof b)) return false;
        out = load(b);
        return true;
    }
    void fail(DecodeError error) {
        error_ = std::move(error);
        failed_ = true;
    }

    ByteSource* source_;
    std::vector<std::uint8_t> buffer_;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    std::uint64_t source_offset_ = 0;  // offset just past the buffered bytes
    DecodeError error_;
    bool failed_ = false;
};

// The decimal digits at the start of `text`, taken off it, as a number; false
// (and `text` untouched) when there is none or it goes above `cap`.
bool take_decimal(std::string_view& text, std::uint32_t cap, std::uint32_t& out);

// Stores a 16-bit sample in the machine's byte order.
inline void store_u16(std::uint8_t* into, std::uint16_t value) {
    static_assert(sizeof value == 2);
    std::memcpy(into, &value, 2);
}
inline void store_f32(std::uint8_t* into, float value) {
    static_assert(sizeof value == 4);
    std::memcpy(into, &value, 4);
}

// A bit mask as shift and width, e.g. 0x0000f800 -> shift 11, width 5. Masks
// must be one contiguous run of bits (or zero: the channel is absent).
struct MaskField {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    unsigned width = 0;
};
// Fails when the set bits are not contiguous.
bool mask_field(std::uint32_t mask, MaskField& out);
// The channel's value scaled to 0..255 (0 when the mask is zero). Wider
// fields keep their top eight bits.
std::uint8_t mask_value8(const MaskField& field, std::uint32_t pixel);

}  // namespace kromadot
