// Text given back by the clipboard transfer, as a test's stand-in for the
// system taking its pages: the bytes are overwritten at once with 0xFF, which
// converts to U+FFFD, so a slice read after it was given back shows in the
// units.
#pragma once

#include <algorithm>
#include <cstddef>

namespace kromadot {

inline void overwrite_given_back(const char* bytes, std::size_t size) {
    std::fill(const_cast<char*>(bytes), const_cast<char*>(bytes) + size, '\xFF');
}

}  // namespace kromadot
