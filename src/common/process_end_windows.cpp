#include "common/process_end.hpp"

namespace kromadot {

// The Windows clipboard is written by the calls themselves: no helper
// process is ever started, so none is ever registered.
void end_process_now(long) noexcept {}

}  // namespace kromadot
