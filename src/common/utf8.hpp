#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kromadot {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogate
// code points, nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// UTF-8 to UTF-16 code units. The input must be valid UTF-8; should it not
// be, each byte that starts no well-formed sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// The same conversion into memory the caller provides: utf16_length() says
// how many units utf8_to_utf16_into() writes to `out`, which must have room
// for them. It returns the position after the last unit written.
// Runs of ASCII, nearly all of the userdata text, are measured and widened
// many bytes at a time.
std::size_t utf16_length(std::string_view text);
char16_t* utf8_to_utf16_into(std::string_view text, char16_t* out);

// The same two, one character at a time: the plain form the tests hold the
// functions above to.
std::size_t utf16_length_per_character(std::string_view text);
char16_t* utf8_to_utf16_per_character(std::string_view text, char16_t* out);

// A text cut into slices that convert apart, for converting it on several
// threads. A cut falls only before a byte that no sequence continues (any
// but 10xxxxxx), where the conversion of the whole text starts a character
// too, even after a malformed sequence: the slices' units, one after
// another, are the whole text's, byte for byte.
inline constexpr std::size_t max_utf16_slices = 16;

struct Utf16Slices {
    std::size_t count = 1;  // 1 to max_utf16_slices
    // Slice k is bytes [bytes[k], bytes[k + 1]) of the text and, once
    // counted, units [units[k], units[k + 1]) of its conversion.
    std::array<std::size_t, max_utf16_slices + 1> bytes{};
    std::array<std::size_t, max_utf16_slices + 1> units{};
};

// `wanted` (1 to max_utf16_slices) slices of about equal length, not yet
// counted; fewer where a cut would find no byte to fall before between it
// and the cut before it.
Utf16Slices cut_for_utf16(std::string_view text, std::size_t wanted);

// Slice k of `text`.
std::string_view utf16_slice(std::string_view text, const Utf16Slices& slices, std::size_t k);

// Counts each slice: sets the slices' units.
void count_utf16_slices(std::string_view text, Utf16Slices& slices);

// cut_for_utf16, then count_utf16_slices.
Utf16Slices slice_for_utf16(std::string_view text, std::size_t wanted);

// Slice k of `text` into `out`, the memory of the whole text's units, at
// the slice's own place in it.
void utf8_to_utf16_slice_into(std::string_view text, const Utf16Slices& slices, std::size_t k, char16_t* out);

}  // namespace kromadot
