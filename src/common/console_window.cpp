#include "common/console_window.hpp"

namespace kromadot {

bool window_closes_with_process(const ConsoleWindowOps& ops) {
    // A console shared with a shell (or any other program) stays when we
    // end; a redirected stream means whoever started us reads the output.
    return ops.sharing_processes(ops.context) == 1 && ops.is_console(ops.context, StandardStream::input) &&
           ops.is_console(ops.context, StandardStream::output) && ops.is_console(ops.context, StandardStream::error);
}

void keep_window_open_after_with(const ConsoleWindowOps& ops, RunEnd end) {
    if (end == RunEnd::closing_lines || !window_closes_with_process(ops)) return;
    ops.show(ops.context, keep_open_line);
    ops.wait_for_key(ops.context);
}

void keep_window_open_after(RunEnd end) { keep_window_open_after_with(this_console_window(), end); }

}  // namespace kromadot
