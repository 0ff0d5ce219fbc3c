/*
 * Sets up the out-of-memory ending and the console before collecting arguments, then returns the
 * run's exit status.
 */
#include "cli/run.hpp"
#include "common/console.hpp"
#include "common/console_window.hpp"
#include "common/fatal.hpp"

int main(int argc, char** argv) {
    kromadot::end_on_out_of_memory();
    kromadot::init_console();
    const kromadot::RunOutcome outcome = kromadot::run(kromadot::collect_arguments(argc, argv));
    kromadot::keep_window_open_after(outcome.end);
    return outcome.exit_status;
}
