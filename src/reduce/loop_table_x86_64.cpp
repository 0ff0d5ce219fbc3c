// The loops an x86-64 build has: the portable ones, and the vector ones of
// each instruction set the processor runs.
#include "common/processor.hpp"
#include "reduce/dithering.hpp"
#include "reduce/instruction_sets.hpp"

namespace kromadot {

LoopTable runnable_loops() {
    const ProcessorFeatures has = processor_features();
    return {&portable_loops, has.sse2 ? &sse2_loops : nullptr, has.avx2 ? &avx2_loops : nullptr,
            has.avx512 ? &avx512_loops : nullptr};
}

}  // namespace kromadot
