#pragma once

#include <string>
#include <string_view>

namespace kromadot {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogate
// code points, nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// UTF-8 to UTF-16 code units. The input must be valid UTF-8.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace kromadot
