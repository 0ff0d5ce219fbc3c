/*
 * Serves small reads from a 64 KiB window over a byte source and records a failure when the source
 * runs short. The unread part of the window lies between next_ and end_, and source_offset_ has to
 * move with every read or seek on the source, because the reader's own position is computed from
 * the three. A failure blocks further refills until a seek clears it. The free functions at the
 * end work without a reader: they parse digits from text and unpack bit-mask channels.
 */
#include "imageinput/buffered_reader.hpp"

#include <algorithm>
#include <bit>

namespace kromadot {

namespace {

constexpr std::size_t buffer_size = 64 * 1024;

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// Starts counting at the source's current offset, so a source that has already been read in part
// keeps its absolute offsets.
BufferedReader::BufferedReader(ByteSource& from)
    : source_(&from), buffer_(buffer_size), source_offset_(current_offset(from)) {}

// Overwrites the window from its start, so it may be called only when next_ == end_; unread bytes
// would be lost otherwise.
bool BufferedReader::refill() {
    if (failed_) return false;
    auto n = read_some(*source_, buffer_.data(), buffer_.size());
    if (!n) {
        fail(std::move(n).error());
        return false;
    }
    if (*n == 0) {
        fail(truncated_error());
        return false;
    }
    next_ = 0;
    end_ = *n;
    source_offset_ += *n;
    return true;
}

bool BufferedReader::bytes(void* into, std::size_t size) {
    auto* out = static_cast<std::uint8_t*>(into);
    while (size > 0) {
        if (next_ == end_) {
            // Large reads go straight to the caller's memory.
            if (size >= buffer_.size() && !failed_) {
                // The window is empty here, so reading past it skips no buffered byte, and next_
                // and end_ stay valid as they are.
                auto n = read_some(*source_, out, size);
                if (!n) {
                    fail(std::move(n).error());
                    return false;
                }
                source_offset_ += *n;
                if (*n != size) {
                    fail(truncated_error());
                    return false;
                }
                return true;
            }
            if (!refill()) return false;
        }
        const std::size_t take = std::min(size, end_ - next_);
        std::memcpy(out, buffer_.data() + next_, take);
        next_ += take;
        out += take;
        size -= take;
    }
    return true;
}

bool BufferedReader::skip(std::uint64_t size) {
    const std::size_t buffered = end_ - next_;
    if (size <= buffered) {
        next_ += static_cast<std::size_t>(size);
        return true;
    }
    // Short distances are read through the window instead of seeking, which would throw the window
    // away.
    if (size <= buffer_.size()) {
        size -= buffered;
        next_ = end_;
        while (size > 0) {
            if (!refill()) return false;
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_ - next_));
            next_ += take;
            size -= take;
        }
        return true;
    }
    // Seeking beyond the end can succeed, so the length is compared first; otherwise the shortage
    // would surface only at a later read.
    auto left = remaining();
    if (!left) {
        fail(std::move(left).error());
        return false;
    }
    if (*left < size) {
        fail(truncated_error());
        return false;
    }
    return seek(offset() + size);
}

bool BufferedReader::seek(std::uint64_t to) {
    // Empties the window so that the next read refills from the new position.
    next_ = end_ = 0;
    failed_ = false;
    auto moved = seek_to(*source_, to);
    if (!moved) {
        fail(std::move(moved).error());
        return false;
    }
    source_offset_ = to;
    return true;
}

DecodeResult<std::uint64_t> BufferedReader::remaining() {
    auto total = source_size(*source_);
    if (!total) return pass_on(total);
    // Buffered but unread bytes count as remaining: with 65536 of 100000 bytes buffered and 10
    // taken, offset() is 10 and 99990 are left.
    const std::uint64_t here = offset();
    return *total > here ? *total - here : 0;
}

DecodeResult<void> BufferedReader::require(std::uint64_t size) {
    auto left = remaining();
    if (!left) return pass_on(left);
    if (*left < size) return unexpected(truncated_error());
    return {};
}

DecodeResult<std::optional<std::uint32_t>> BufferedReader::decimal(std::uint32_t cap) {
    std::uint64_t value = 0;
    std::uint8_t c = 0;
    while (peek(c) && is_digit(c)) {
        take_peeked();
        value = value * 10 + (c - '0');
        // Testing after each digit keeps the value at or below cap * 10 + 9, which cannot overflow
        // 64 bits. The digit that crosses the cap has been taken by then.
        if (value > cap) return std::optional<std::uint32_t>();
    }
    // The end of the data ends a number like any other byte would.
    if (failed_ && error_.kind != DecodeErrorKind::truncated) return failure();
    // When the data ended the number, the reader stays failed although this succeeds.
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(value));
}

bool take_decimal(std::string_view& text, std::uint32_t cap, std::uint32_t& out) {
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && is_digit(static_cast<std::uint8_t>(text[digits]))) {
        value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
        // Both early returns come before text and out are changed.
        if (value > cap) return false;
        digits++;
    }
    if (digits == 0) return false;
    text.remove_prefix(digits);
    out = static_cast<std::uint32_t>(value);
    return true;
}

bool mask_field(std::uint32_t mask, MaskField& out) {
    out = MaskField{};
    out.mask = mask;
    if (mask == 0) return true;
    out.shift = static_cast<unsigned>(std::countr_zero(mask));
    const std::uint32_t run = mask >> out.shift;
    // Mask 0x5 gives a run of 1 bit with a 1 left above it, so it is refused. Width 32 is tested
    // first because shifting a 32-bit value by 32 is undefined.
    out.width = static_cast<unsigned>(std::countr_one(run));
    // Anything above the run of ones means the mask has a gap.
    return out.width == 32 || (run >> out.width) == 0;
}

std::uint8_t mask_value8(const MaskField& field, std::uint32_t pixel) {
    if (field.width == 0) return 0;
    const std::uint32_t value = (pixel & field.mask) >> field.shift;
    if (field.width >= 8) return static_cast<std::uint8_t>(value >> (field.width - 8));
    // Narrow fields stretch to the full range, rounding to the nearest step.
    const std::uint32_t top = (1u << field.width) - 1;
    // A 5-bit 16 becomes (4080 + 15) / 31 = 132, and 31 becomes 255.
    return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
}

}  // namespace kromadot
