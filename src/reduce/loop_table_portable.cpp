// The loops a build for any other processor has: the portable ones alone.
#include "reduce/dithering.hpp"
#include "reduce/instruction_sets.hpp"

namespace kromadot {

LoopTable runnable_loops() { return {&portable_loops, nullptr, nullptr, nullptr}; }

}  // namespace kromadot
