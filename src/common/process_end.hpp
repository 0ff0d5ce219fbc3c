// Ending another process at once, from the fatal end: no allocation, and
// safe to call from anywhere (a signal handler included).
#pragma once

namespace kromadot {

void end_process_now(long process_id) noexcept;

}  // namespace kromadot
