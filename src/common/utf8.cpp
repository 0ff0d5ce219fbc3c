/*
 * Checks UTF-8 and turns it into UTF-16, both on top of one decoder that takes a single sequence
 * at a time. The validator stops at the first sequence the decoder refuses, while the converters
 * put U+FFFD for the refused byte and go on. Converting, counting and writing into caller memory
 * share one loop and differ only in what they do with each unit, so a count agrees with a later
 * write of the same text.
 */
#include "common/utf8.hpp"

#include <cstdint>

namespace kromadot {

namespace {

// Decodes one sequence starting at bytes[i]; returns its length, or 0 when the
// sequence is malformed. The code point is stored in `cp`.
std::size_t decode_one(std::string_view bytes, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t len = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        len = 2, min = 0x80, cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3, min = 0x800, cp = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, cp = lead & 0x07u;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to bytes[i + len - 1]. Callers pass i below the
    // size, so the subtraction cannot wrap.
    if (bytes.size() - i < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const std::uint8_t cont = byte(i + k);
        if ((cont & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cont & 0x3Fu);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte sequence
    // has to reach.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t len = decode_one(bytes, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

namespace {

// Hands each UTF-16 unit of `text` to `emit`, in order.
template <class Emit>
void each_utf16_unit(std::string_view text, Emit&& emit) {
    for (std::size_t i = 0; i < text.size();) {
        if (const auto byte = static_cast<std::uint8_t>(text[i]); byte < 0x80) {  // ASCII: one unit per byte
            emit(static_cast<char16_t>(byte));
            ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t len = decode_one(text, i, cp);
        if (len == 0) {  // callers hand us validated text; keep going sanely anyway
            cp = 0xFFFD;
            // Stepping over one byte only lets a good sequence right behind the bad byte still be
            // decoded.
            len = 1;
        }
        if (cp < 0x10000) {
            emit(static_cast<char16_t>(cp));
        } else {
            // U+1F600 gives v = 0xF600 and so the units D83D and DE00.
            const char32_t v = cp - 0x10000;
            emit(static_cast<char16_t>(0xD800 + (v >> 10)));
            emit(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
        i += len;
    }
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // No sequence yields more units than it has bytes, so this one reservation is enough.
    out.reserve(text.size());
    each_utf16_unit(text, [&out](char16_t unit) { out.push_back(unit); });
    return out;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t count = 0;
    each_utf16_unit(text, [&count](char16_t) { ++count; });
    return count;
}

char16_t* utf8_to_utf16_into(std::string_view text, char16_t* out) {
    each_utf16_unit(text, [&out](char16_t unit) { *out++ = unit; });
    return out;
}

}  // namespace kromadot
