/*
 * Looks the loops up in a table built on first use and indexed by the enum's numeric value; a null
 * entry means the set cannot run here, which loops_for treats as fatal and best_instruction_set
 * passes over.
 */
#include "reduce/instruction_sets.hpp"

#include "common/fatal.hpp"

namespace kromadot {

namespace {

// Asked of the processor once, the first time the loops are wanted.
const LoopTable& loop_table() {
    static const LoopTable table = runnable_loops();
    return table;
}

}  // namespace

const DitherLoops& loops_for(InstructionSet instruction_set) {
    const DitherLoops* loops = loop_table()[static_cast<std::size_t>(instruction_set)];
    if (loops == nullptr) fatal("instruction set not available");
    return *loops;
}

bool instruction_set_available(InstructionSet instruction_set) {
    return loop_table()[static_cast<std::size_t>(instruction_set)] != nullptr;
}

InstructionSet best_instruction_set() {
    // Strongest set first, since the first available one is returned.
    for (InstructionSet best : {InstructionSet::avx512, InstructionSet::avx2, InstructionSet::sse2}) {
        if (instruction_set_available(best)) return best;
    }
    return InstructionSet::portable;
}

}  // namespace kromadot
