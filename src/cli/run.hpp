#pragma once

#include <string>
#include <vector>

#include "common/console_window.hpp"

namespace kromadot {

enum class DitherMethod { error_diffusion, ordered };

// Whether the picture is decoded on a thread of its own while it is
// dithered (the tool always asks for one), or first, on the one thread (the
// benchmark's comparison).
enum class DecoderThread { own, none };

// Ordered dithering only for exactly "<path> b"; anything else diffuses error.
DitherMethod choose_method(const std::vector<std::string>& args);

struct RunOutcome {
    int exit_status = 0;
    RunEnd end = RunEnd::other;  // closing_lines only after a finished conversion
};

// The whole run for one argument list (element 0 the program name): usage,
// version or one conversion. Fatal errors exit 101 and do not return.
[[nodiscard]] RunOutcome run(const std::vector<std::string>& args, DecoderThread thread = DecoderThread::own);

}  // namespace kromadot
