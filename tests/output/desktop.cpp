/*
 * Starts a throwaway Xvfb and reads its clipboard through xclip, looking both programs up on PATH
 * first. The server's constructor returns only after Xvfb has reported its display number through
 * a pipe, so the display string can be used at once. The clipboard reader passes that string to
 * xclip in its environment, so the server object must still be alive during the read.
 */
#include "desktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace kromadot::testing {

std::string find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    const std::string search = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= search.size()) {
        std::size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        // Empty entries are skipped: "/a::/b" tries only /a and /b.
        if (end > start) {
            const std::string candidate = search.substr(start, end - start) + "/" + std::string(name);
            struct stat info {};
            // A directory can carry the execute bit too, so access alone would not do.
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return {};
}

PrivateXServer::PrivateXServer() {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) throw std::runtime_error("Xvfb is not installed (scripts/install-deps.sh installs it)");
    int report[2];
    if (::pipe(report) != 0) throw std::runtime_error("pipe failed");
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(report[0]);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its server along
        // The write end has no close-on-exec flag, so it stays open in Xvfb under this same
        // number.
        const std::string fd = std::to_string(report[1]);
        ::execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x200x24",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(report[1]);
    // Xvfb writes the display number and a line feed once it accepts clients.
    std::string number;
    char c = 0;
    while (true) {
        const ssize_t n = ::read(report[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 means the child has gone, for instance through _exit(127); it can arrive
        // only because the parent has closed its own write end.
        if (n <= 0 || c == '\n') break;
        number.push_back(c);
    }
    ::close(report[0]);
    // The destructor does not run when the constructor throws, so the child is ended and reaped
    // here.
    if (number.empty()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("Xvfb did not start");
    }
    display = ":" + number;
}

PrivateXServer::~PrivateXServer() {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

ProcessResult read_clipboard(const std::string& display) {
    const std::string xclip = find_program("xclip");
    if (xclip.empty()) throw std::runtime_error("xclip is not installed (scripts/install-deps.sh installs it)");
    ProcessOptions options;
    options.set_env["DISPLAY"] = display;
    options.unset_env = {"WAYLAND_DISPLAY"};
    return run_process(xclip, {"-o", "-selection", "clipboard"}, options);
}

}  // namespace kromadot::testing
