#pragma once

#include <string_view>

namespace kromadot {

struct ConsoleWindowOps;

// Ends the process for a condition that must not happen: writes
// "kromadot: fatal: <what>" to standard error and exits with status 101.
// Nothing else is printed, so a conversion that dies here shows no closing lines;
// only a console window of the process's own first waits for a key, so the
// report can be read (see console_window.hpp).
// It allocates nothing, so it works when memory has run out. The report is
// made once: a second thread that gets here meanwhile waits for the end.
[[noreturn]] void fatal(std::string_view what);

// The same with the console operations given (tests hand it a recording table).
[[noreturn]] void fatal_with(const ConsoleWindowOps& console, std::string_view what);

// Makes memory that cannot be obtained, anywhere in the process, end through
// fatal() ("out of memory", 101) instead of an exception or an abort.
// Called once at the start of main.
void end_on_out_of_memory();

// What a fatal end does before anything else, on the thread that reports,
// before the report (0: nothing). Whoever starts something that must not
// outlive a fatal end registers it here before starting it, and clears it
// after. It runs where fatal() runs, out of memory included, so it may
// allocate nothing and take no lock. One at a time.
//
// Once a fatal end has begun on any thread, the hook has been taken (and
// run) and nothing more is registered: the call returns false, and the
// caller must not start what it would have guarded, since no one would end
// it. Clearing then returns false as well: the hook may be running right
// now, so the caller must leave what it guarded to the fatal end.
using FatalEndHook = void (*)() noexcept;
[[nodiscard]] bool run_first_on_fatal_end(FatalEndHook hook);

// For a thread that finds a fatal end under way: waits for the process to
// end, which is a moment away.
[[noreturn]] void wait_for_fatal_end();

}  // namespace kromadot
