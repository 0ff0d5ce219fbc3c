#include "common/processor.hpp"

namespace kromadot {

ProcessorFeatures processor_features() {
    // Reads the processor's feature bits (which also say whether the system
    // saves the wide registers).
    __builtin_cpu_init();
    ProcessorFeatures features;
    features.sse2 = true;
    features.avx2 = __builtin_cpu_supports("avx2");
    features.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
    return features;
}

}  // namespace kromadot
