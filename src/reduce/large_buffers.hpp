// Allocation of the big per-picture buffers (channel planes, result raster).
// Running out of memory here is fatal, like everywhere in the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "common/fatal.hpp"

namespace kromadot {

// Tells the system that [data, data + bytes) is about to be filled from start
// to end. On Linux this asks for transparent huge pages: a 12-megapixel
// picture's planes are 144 MB, and touching them 4 KB page by page costs more
// than the dithering itself on some virtual machines. Elsewhere it does nothing.
void advise_large_buffer(void* data, std::size_t bytes);

// A zero-filled vector of `count` elements.
template <typename T>
[[nodiscard]] std::vector<T> allocate_large_buffer(std::size_t count) {
    std::vector<T> buffer;
    try {
        buffer.reserve(count);
        advise_large_buffer(buffer.data(), count * sizeof(T));
        buffer.resize(count);
    } catch (const std::bad_alloc&) {
        fatal("out of memory");
    } catch (const std::length_error&) {
        fatal("out of memory");
    }
    return buffer;
}

}  // namespace kromadot
