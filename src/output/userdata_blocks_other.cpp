// The text blocks where the processor is not x86-64: there are none, as
// processor_features() never offers AVX2 there; every pixel's digits are
// written one at a time by the caller.
#include "output/userdata_blocks.hpp"

namespace kromadot {

std::size_t first_probe_blocks(const FirstProbeTable&, const std::uint8_t*, std::size_t, char*) { return 0; }

}  // namespace kromadot
