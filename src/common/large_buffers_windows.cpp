#include "common/large_buffers.hpp"

namespace kromadot {

// Large pages need a privilege ordinary users lack; small pages it is.
void advise_large_buffer(void*, std::size_t) {}

}  // namespace kromadot
