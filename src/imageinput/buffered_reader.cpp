#include "imageinput/buffered_reader.hpp"

#include <algorithm>
#include <bit>

namespace kromadot {

namespace {

constexpr std::size_t buffer_size = 64 * 1024;

}  // namespace

BufferedReader::BufferedReader(ByteSource& from)
    : source(&from), buffer(buffer_size), source_offset(current_offset(from)) {}

bool BufferedReader::refill() {
    if (failed) return false;
    auto n = read_some(*source, buffer.data(), buffer.size());
    if (!n) {
        error = std::move(n).error();
        failed = true;
        return false;
    }
    if (*n == 0) {
        error = truncated_error();
        failed = true;
        return false;
    }
    next = 0;
    end = *n;
    source_offset += *n;
    return true;
}

bool BufferedReader::bytes(void* into, std::size_t size) {
    auto* out = static_cast<std::uint8_t*>(into);
    while (size > 0) {
        if (next == end) {
            // Large reads go straight to the caller's memory.
            if (size >= buffer.size() && !failed) {
                auto n = read_some(*source, out, size);
                if (!n) {
                    error = std::move(n).error();
                    failed = true;
                    return false;
                }
                source_offset += *n;
                if (*n != size) {
                    error = truncated_error();
                    failed = true;
                    return false;
                }
                return true;
            }
            if (!refill()) return false;
        }
        const std::size_t take = std::min(size, end - next);
        std::memcpy(out, buffer.data() + next, take);
        next += take;
        out += take;
        size -= take;
    }
    return true;
}

bool BufferedReader::skip(std::uint64_t size) {
    const std::size_t buffered = end - next;
    if (size <= buffered) {
        next += static_cast<std::size_t>(size);
        return true;
    }
    if (size <= buffer.size()) {
        size -= buffered;
        next = end;
        while (size > 0) {
            if (!refill()) return false;
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, end - next));
            next += take;
            size -= take;
        }
        return true;
    }
    auto left = remaining();
    if (!left) {
        error = std::move(left).error();
        failed = true;
        return false;
    }
    if (*left < size) {
        error = truncated_error();
        failed = true;
        return false;
    }
    return seek(offset() + size);
}

bool BufferedReader::seek(std::uint64_t to) {
    next = end = 0;
    failed = false;
    auto moved = seek_to(*source, to);
    if (!moved) {
        error = std::move(moved).error();
        failed = true;
        return false;
    }
    source_offset = to;
    return true;
}

DecodeResult<std::uint64_t> BufferedReader::remaining() {
    auto total = source_size(*source);
    if (!total) return unexpected(std::move(total).error());
    const std::uint64_t here = offset();
    return *total > here ? *total - here : 0;
}

bool BufferedReader::u16le(std::uint16_t& out) {
    std::uint8_t b[2];
    if (!bytes(b, 2)) return false;
    out = load_u16le(b);
    return true;
}

bool BufferedReader::u32le(std::uint32_t& out) {
    std::uint8_t b[4];
    if (!bytes(b, 4)) return false;
    out = load_u32le(b);
    return true;
}

bool BufferedReader::u16be(std::uint16_t& out) {
    std::uint8_t b[2];
    if (!bytes(b, 2)) return false;
    out = load_u16be(b);
    return true;
}

bool BufferedReader::u32be(std::uint32_t& out) {
    std::uint8_t b[4];
    if (!bytes(b, 4)) return false;
    out = load_u32be(b);
    return true;
}

bool mask_field(std::uint32_t mask, MaskField& out) {
    out = MaskField{};
    out.mask = mask;
    if (mask == 0) return true;
    out.shift = static_cast<unsigned>(std::countr_zero(mask));
    const std::uint32_t run = mask >> out.shift;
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
    return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
}

}  // namespace kromadot
