// What the processor running the program can do, as far as the program's
// vector code cares, asked of the processor itself. One file per kind of
// processor behind this header (processor_x86_64.cpp, processor_other.cpp),
// chosen by CMake; elsewhere than on x86-64 the answer is "none of them".
#pragma once

namespace kromadot {

struct ProcessorFeatures {
    bool sse2 = false;    // every x86-64 processor has it
    bool avx2 = false;    // AVX2, with the system saving the wide registers
    bool avx512 = false;  // AVX-512 F, BW, VL and VNNI, all four
};

[[nodiscard]] ProcessorFeatures processor_features();

}  // namespace kromadot
