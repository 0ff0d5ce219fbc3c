#pragma once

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

}  // namespace kromadot
