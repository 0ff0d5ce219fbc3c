#include <sys/mman.h>

#include <cstdint>

#include "common/large_buffers.hpp"

namespace kromadot {

void advise_large_buffer(void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    // Only whole 2 MB pages inside the buffer can become huge pages; smaller
    // buffers are not worth a system call.
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(huge_page - 1);
    if (data == nullptr || last <= first) return;
    // Advice only: if the system declines, the buffer works the same with small pages.
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace kromadot
