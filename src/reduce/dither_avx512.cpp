// The pixel loops with the AVX-512 block search (F, BW, VL and VNNI), for
// processors that have it (instruction_sets.hpp chooses them at run time):
// the AVX2 loops with a band step's search two palette entries a vector. As
// in dither_avx2.cpp, only the record of entry points leaves the target
// region, so that nothing shared with the rest of the program contains
// AVX-512 instructions.
#include "reduce/vector_prologue.hpp"  // first: every header the loops use

KROMADOT_TARGET_BEGIN("avx2,avx512f,avx512bw,avx512vl,avx512vnni")

#include "reduce/avx_lanes.hpp"

namespace kromadot {
namespace {
using Avx512 = AvxLanes<true>;
}  // namespace
}  // namespace kromadot

#include "reduce/dither_loops.hpp"

namespace kromadot {

const DitherLoops avx512_loops = loops_with<Avx512>;

}  // namespace kromadot

KROMADOT_TARGET_END
