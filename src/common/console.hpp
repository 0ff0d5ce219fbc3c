// The process boundary: arguments in, messages out. One implementation per
// platform (console_posix.cpp, console_windows.cpp); CMake picks one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kromadot {

// The command-line arguments as UTF-8 strings, element 0 the program name.
// On Windows they come from the wide command line; elsewhere argv must hold
// valid UTF-8. An argument that is not valid Unicode is fatal.
std::vector<std::string> collect_arguments(int argc, char** argv);

// Writes the whole message to standard output in one write, bytes unchanged
// (no CR is added on Windows). A failed write is fatal.
void write_stdout(std::string_view message);

// Prepares standard output and standard error for binary writes (on
// Windows, no CR before a line feed on either) and makes a closed pipe an
// ordinary write error instead of a signal.
void init_console();

}  // namespace kromadot
