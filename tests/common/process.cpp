/*
 * Starts a program with fork and execve, collects what it writes and turns its end into a
 * ProcessResult. The child applies the options to itself between the two calls, so the test
 * process keeps its own environment, folder and limits. The parent reads both pipes to their end
 * before it waits for the child.
 */
#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kromadot::testing {

namespace {

// Reads both pipes in turn as data arrives. Reading one to its end first could hang: the child
// would block on the other once that was full.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    // poll skips an entry with a negative descriptor; that is how an uncaptured output and a
    // finished pipe drop out.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    if (out_fd < 0) fds[0].fd = -1;
    char buf[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_count;
            } else {
                (k == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2];
    if ((options.stdout_path.empty() && pipe(out_pipe) != 0) || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        if (options.stdout_path.empty()) {
            dup2(out_pipe[1], 1);
        } else {
            const int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // _exit skips the exit handlers and the flushing of buffers that the child has copied
            // from the test process.
            if (fd < 0) _exit(126);
            dup2(fd, 1);
        }
        dup2(err_pipe[1], 2);
        // Only as 1 and 2: a background process the program leaves (a
        // clipboard helper's) must not hold our pipes open.
        for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (fd > 2) close(fd);
        }
        // Unsetting comes first, so a name given in both lists ends up set.
        for (const auto& name : options.unset_env) unsetenv(name.c_str());
        for (const auto& [name, value] : options.set_env) setenv(name.c_str(), value.c_str(), 1);
        if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
        if (options.address_space_limit != 0) {
            const rlimit limit{options.address_space_limit, options.address_space_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // No PATH search takes place, and `environ` is passed so that the changes made above reach
        // the program.
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    // While the parent held a write end, drain would never see the end of that pipe.
    if (out_pipe[1] >= 0) close(out_pipe[1]);
    close(err_pipe[1]);
    ProcessResult result;
    drain(out_pipe[0], err_pipe[0], result.out, result.err);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status and gives -1.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ProcessResult run_kromadot(const std::vector<std::string>& args, const ProcessOptions& options) {
    return run_process(KROMADOT_EXE, args, options);
}

}  // namespace kromadot::testing
