#pragma once

#include <string>
#include <vector>

#include "common/console_window.hpp"
#include "common/expected.hpp"
#include "imageinput/load_picture.hpp"

namespace kromadot {

enum class DitherMethod { error_diffusion, ordered };

// Ordered dithering only for exactly "<path> b"; anything else diffuses error.
DitherMethod choose_method(const std::vector<std::string>& args);

struct RunOutcome {
    int exit_status = 0;
    RunEnd end = RunEnd::other;  // closing_lines only after a finished conversion
};

// The whole run for one argument list (element 0 the program name): usage,
// version or one conversion. Fatal errors exit 101 and do not return.
[[nodiscard]] RunOutcome run(const std::vector<std::string>& args);

// What a conversion of `path` ends with: the load error's line, or the two
// closing lines.
[[nodiscard]] RunOutcome report_conversion(const std::string& path, const Expected<void, LoadError>& converted);

}  // namespace kromadot
