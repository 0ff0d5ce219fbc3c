// Memory for the picture-sized buffers: the decoded samples, the source and
// result rasters, the dithering's working values. Running out of memory here
// is fatal, like everywhere in the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/fatal.hpp"

namespace kromadot {

// Tells the system that [data, data + bytes) is about to be filled from start
// to end. On Linux this asks for transparent huge pages: a 12-megapixel
// picture's buffers are tens of megabytes, and touching them 4 KB page by
// page costs more than the dithering itself on some virtual machines.
// Elsewhere it does nothing.
void advise_large_buffer(void* data, std::size_t bytes);

// `count` zero-filled elements of `size` bytes from calloc (std::bad_alloc
// when there is no memory); large blocks are marked for huge pages.
inline void* allocate_zeroed(std::size_t count, std::size_t size) {
    void* memory = std::calloc(count == 0 ? 1 : count, size);
    if (memory == nullptr) throw std::bad_alloc();
    advise_large_buffer(memory, count * size);
    return memory;
}

// Gives zero-filled memory without writing it: the system hands out large
// blocks already zeroed, and a buffer's pages are touched only where it is
// written. A file that fails after its first row then costs that row, not
// the whole picture, and a raster that is written in full is written once,
// not cleared first. Elements are left as the memory has them, so such a
// buffer is sized once, when it is made.
template <class T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_zeroed(n, sizeof(T))); }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

// The bytes of a picture: decoded samples, or an RGB raster. One type for
// both, so that a decoder's 8-bit RGB output becomes the source raster by
// hand-over instead of by a copy.
using PixelBytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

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
