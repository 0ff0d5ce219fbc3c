#pragma once

#include <string>
#include <vector>

namespace kromadot {

enum class DitherMethod { error_diffusion, ordered };

// Ordered dithering only for exactly "<path> b"; anything else diffuses error.
DitherMethod choose_method(const std::vector<std::string>& args);

// The whole run for one argument list (element 0 the program name): usage,
// version or one conversion. Returns the exit status; fatal errors exit 101.
int run(const std::vector<std::string>& args);

}  // namespace kromadot
