#include "common/processor.hpp"

namespace kromadot {

// No x86-64 vector instructions on this kind of processor.
ProcessorFeatures processor_features() { return {}; }

}  // namespace kromadot
