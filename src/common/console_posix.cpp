#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

#include "common/console.hpp"
#include "common/console_window.hpp"
#include "common/fatal.hpp"
#include "common/utf8.hpp"

namespace kromadot {

namespace {

// A terminal here is never a window of our own that closes with us.
std::uint32_t no_console(void*) { return 0; }
bool not_a_console(void*, StandardStream) { return false; }
void show_nothing(void*, std::string_view) {}
void wait_for_nothing(void*) {}

}  // namespace

ConsoleWindowOps this_console_window() { return {nullptr, no_console, not_a_console, show_nothing, wait_for_nothing}; }

void init_console() {
    // A reader that went away must surface as a failed write (fatal, 101),
    // not kill us silently with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> collect_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (!is_valid_utf8(arg)) {
            fatal("argument " + std::to_string(i) + " is not valid Unicode (UTF-8)");
        }
        args.push_back(std::move(arg));
    }
    return args;
}

void write_stdout(std::string_view message) {
    const char* data = message.data();
    std::size_t left = message.size();
    // One write call normally takes the whole message; the loop only covers a
    // pipe that accepts it in pieces.
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fatal(std::string("failed to write to standard output: ") + std::strerror(errno));
        }
        if (n == 0) fatal("failed to write to standard output: nothing written");
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace kromadot
