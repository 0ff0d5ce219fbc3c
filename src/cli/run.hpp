#pragma once

#include <string>
#include <vector>

namespace kromadot {

enum class DitherMethod { error_diffusion, ordered };

// Whether the picture is decoded on a thread of its own while it is
// dithered (the tool always asks for one), or first, on the one thread (the
// benchmark's comparison).
enum class DecoderThread { own, none };

// Ordered dithering only for exactly "<path> b"; anything else diffuses error.
DitherMethod choose_method(const std::vector<std::string>& args);

// The whole run for one argument list (element 0 the program name): usage,
// version or one conversion. Returns the exit status; fatal errors exit 101.
int run(const std::vector<std::string>& args, DecoderThread thread = DecoderThread::own);

}  // namespace kromadot
