// Keeping a console window open until its last words are read. A program
// started from Explorer (double-clicked, or with a picture dropped on it)
// gets a console window of its own, and that window closes the moment the
// program ends: a load failure, the usage text or a fatal report would only
// flash by. When the console belongs to this process alone and the run did
// not end with the closing lines, the window stays until a key is pressed.
// Started from a console, with any standard stream redirected, or without a
// console, nothing is written and nothing waits.
//
// The decision is written against a table of the console operations, as the
// clipboard transfer is, so the tests run the very code with a table that
// records every call. Only Windows has such a window; elsewhere the table
// answers "no console".
#pragma once

#include <cstdint>
#include <string_view>

namespace kromadot {

enum class StandardStream : std::uint8_t { input, output, error };

// How a run ended: with the two closing lines of a finished conversion, or
// otherwise (usage, version, a load failure, a fatal report).
enum class RunEnd : std::uint8_t { closing_lines, other };

// The line shown while the window waits.
// Kept as it is: doc/contract.md, 'The Windows console line'.
inline constexpr std::string_view keep_open_line = "Press any key to close this window.";

// The four platform operations. `context` is handed to every call so a
// backend can keep its state without globals. None of them may allocate or
// end the process: the fatal report uses them too.
struct ConsoleWindowOps {
    void* context = nullptr;
    // GetConsoleProcessList with a one-entry buffer: how many processes share
    // the console, 0 without one.
    std::uint32_t (*sharing_processes)(void* context) = nullptr;
    // GetConsoleMode on the standard handle: whether the stream is a console.
    bool (*is_console)(void* context, StandardStream stream) = nullptr;
    // WriteConsole of an ASCII line to the console's output.
    void (*show)(void* context, std::string_view line) = nullptr;
    // Reads console input until a key goes down (or the input fails).
    void (*wait_for_key)(void* context) = nullptr;
};

// Whether the window goes away with this process: the console is this
// process's alone and all three standard streams are that console.
[[nodiscard]] bool window_closes_with_process(const ConsoleWindowOps& ops);

// After a run that ended without the closing lines, in a window that goes
// away with the process: shows keep_open_line and waits for a key. Otherwise
// it calls nothing at all (a successful run does not even ask). Allocates
// nothing.
void keep_window_open_after_with(const ConsoleWindowOps& ops, RunEnd end);

// This platform's console operations.
[[nodiscard]] ConsoleWindowOps this_console_window();

// keep_window_open_after_with() on this platform's console.
void keep_window_open_after(RunEnd end);

}  // namespace kromadot
