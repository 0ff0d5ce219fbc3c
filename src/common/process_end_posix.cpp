#include <signal.h>
#include <sys/types.h>

#include "common/process_end.hpp"

namespace kromadot {

// SIGKILL: the process gets no chance to act on what it has read so far.
void end_process_now(long process_id) noexcept { static_cast<void>(::kill(static_cast<pid_t>(process_id), SIGKILL)); }

}  // namespace kromadot
