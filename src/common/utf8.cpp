#include "common/utf8.hpp"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The texts are tens of megabytes and, but for a path or a message, ASCII:
// runs of ASCII bytes are measured and widened 16 bytes at a time (SSE2 is
// part of x86-64), and only what follows a run goes through the decoder.

// The number of ASCII bytes at the start of [text, text + size).
std::size_t ascii_run(const char* text, std::size_t size) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const auto load = [text](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    };
    for (; i + 64 <= size; i += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(load(i), load(i + 16)), _mm_or_si128(load(i + 32), load(i + 48)));
        if (_mm_movemask_epi8(any) != 0) break;
    }
    for (; i + 16 <= size; i += 16) {
        if (const int high = _mm_movemask_epi8(load(i)); high != 0) return i + static_cast<std::size_t>(__builtin_ctz(high));
    }
#endif
    while (i < size && static_cast<std::uint8_t>(text[i]) < 0x80) ++i;
    return i;
}

// Widens the ASCII bytes at the start of [text, text + size) to one unit
// each at `out`; returns how many there were. Nothing is written beyond
// them: `out` has room for the text's units only.
std::size_t widen_ascii_run(const char* text, std::size_t size, char16_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        if (_mm_movemask_epi8(bytes) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
#endif
    for (; i < size && static_cast<std::uint8_t>(text[i]) < 0x80; ++i) out[i] = static_cast<char16_t>(text[i]);
    return i;
}

// The character at text[i], which is not ASCII, as one or two units handed
// to `emit`; returns the bytes it took.
template <class Emit>
std::size_t decode_beyond_ascii(std::string_view text, std::size_t i, Emit&& emit) {
    char32_t cp = 0;
    std::size_t len = decode_one(text, i, cp);
    if (len == 0) {  // callers hand us validated text; keep going sanely anyway
        cp = 0xFFFD;
        len = 1;
    }
    if (cp < 0x10000) {
        emit(static_cast<char16_t>(cp));
    } else {
        const char32_t v = cp - 0x10000;
        emit(static_cast<char16_t>(0xD800 + (v >> 10)));
        emit(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
    return len;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out(utf16_length(text), u'\0');
    utf8_to_utf16_into(text, out.data());
    return out;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t run = ascii_run(text.data() + i, text.size() - i);  // one unit per byte
        count += run;
        i += run;
        if (i < text.size()) i += decode_beyond_ascii(text, i, [&count](char16_t) { ++count; });
    }
    return count;
}

char16_t* utf8_to_utf16_into(std::string_view text, char16_t* out) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t run = widen_ascii_run(text.data() + i, text.size() - i, out);
        out += run;
        i += run;
        if (i < text.size()) i += decode_beyond_ascii(text, i, [&out](char16_t unit) { *out++ = unit; });
    }
    return out;
}

std::size_t utf16_length_per_character(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<std::uint8_t>(text[i]) < 0x80) {
            ++count;
            ++i;
        } else {
            i += decode_beyond_ascii(text, i, [&count](char16_t) { ++count; });
        }
    }
    return count;
}

char16_t* utf8_to_utf16_per_character(std::string_view text, char16_t* out) {
    for (std::size_t i = 0; i < text.size();) {
        if (const auto byte = static_cast<std::uint8_t>(text[i]); byte < 0x80) {
            *out++ = static_cast<char16_t>(byte);
            ++i;
        } else {
            i += decode_beyond_ascii(text, i, [&out](char16_t unit) { *out++ = unit; });
        }
    }
    return out;
}

std::string_view utf16_slice(std::string_view text, const Utf16Slices& slices, std::size_t k) {
    return text.substr(slices.bytes[k], slices.bytes[k + 1] - slices.bytes[k]);
}

Utf16Slices cut_for_utf16(std::string_view text, std::size_t wanted) {
    wanted = std::clamp<std::size_t>(wanted, 1, max_utf16_slices);
    const auto continues = [text](std::size_t at) { return (static_cast<std::uint8_t>(text[at]) & 0xC0) == 0x80; };
    Utf16Slices slices;
    std::size_t cuts = 0;
    for (std::size_t k = 1; k < wanted; ++k) {
        // size * k / wanted, without the product
        std::size_t cut = text.size() / wanted * k + text.size() % wanted * k / wanted;
        while (cut > slices.bytes[cuts] && continues(cut)) --cut;
        if (cut > slices.bytes[cuts]) slices.bytes[++cuts] = cut;
    }
    slices.count = cuts + 1;
    slices.bytes[slices.count] = text.size();
    return slices;
}

void count_utf16_slices(std::string_view text, Utf16Slices& slices) {
    for (std::size_t k = 0; k < slices.count; ++k) {
        slices.units[k + 1] = slices.units[k] + utf16_length(utf16_slice(text, slices, k));
    }
}

Utf16Slices slice_for_utf16(std::string_view text, std::size_t wanted) {
    Utf16Slices slices = cut_for_utf16(text, wanted);
    count_utf16_slices(text, slices);
    return slices;
}

void utf8_to_utf16_slice_into(std::string_view text, const Utf16Slices& slices, std::size_t k, char16_t* out) {
    utf8_to_utf16_into(utf16_slice(text, slices, k), out + slices.units[k]);
}

}  // namespace kromadot
