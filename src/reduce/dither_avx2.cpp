// The pixel loops with the AVX2 block search, for processors that have it
// (instruction_sets.hpp chooses them at run time). Only what the target
// region defines is compiled for AVX2, and all of it is internal but the
// record of entry points: nothing shared with the rest of the program may
// contain AVX2 instructions (common/target_region.hpp).
#include "reduce/vector_prologue.hpp"  // first: every header the loops use

KROMADOT_TARGET_BEGIN("avx2")

#include "reduce/avx_lanes.hpp"

namespace kromadot {
namespace {
using Avx2 = AvxLanes<false>;
}  // namespace
}  // namespace kromadot

#include "reduce/dither_loops.hpp"

namespace kromadot {

const DitherLoops avx2_loops = loops_with<Avx2>;

}  // namespace kromadot

KROMADOT_TARGET_END
