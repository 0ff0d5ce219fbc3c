#pragma once

#include <string_view>

namespace kromadot {

// Ends the process for a condition that must not happen: writes
// "kromadot: fatal: <what>" to standard error and exits with status 101.
// Nothing else is printed, so a conversion that dies here shows no closing lines.
[[noreturn]] void fatal(std::string_view what);

}  // namespace kromadot
