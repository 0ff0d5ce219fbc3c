// The helper's process: its input pipe, its start with posix_spawn (no
// shell), the SIGPIPE held back while it reads, its exit awaited and told.
//
// From the moment the helper can exist until its text is whole or
// withdrawn, a fatal end on any thread kills it first (kill_helper_first,
// run by fatal() before its report): our own end would otherwise close its
// input, and a helper sees a clean end of input and takes what it got, an
// empty text included. The helper's standard output and error go to
// /dev/null and no other descriptor is passed on: its background process
// inherits them, and were they our own, anyone reading our output to the
// end (a pipe, a test) would wait for that process too.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/fatal.hpp"
#include "output/clipboard_linux.hpp"

namespace kromadot::linux_clipboard {

namespace {

// The helper's input pipe: as large as an ordinary user may ask for
// (/proc/sys/fs/pipe-max-size, 1 MiB by default).
constexpr int pipe_size = 1 << 20;

// The helper a fatal end kills first: its process id; `helper_starting`
// from right before posix_spawn until the id is known (the helper runs
// before posix_spawn has returned it); 0 when there is none. One lock-free
// word, as the fatal end reads it from any thread, without allocating.
constexpr long helper_starting = -1;
std::atomic<long> helper_on_fatal_end{0};
static_assert(std::atomic<long>::is_always_lock_free);

void kill_helper_first() noexcept {
    long helper = helper_on_fatal_end.load();
    // Only posix_spawn lies between the mark and the id, and it returns as
    // soon as the helper runs its own program (or could not).
    while (helper == helper_starting) {
        static_cast<void>(sched_yield());
        helper = helper_on_fatal_end.load();
    }
    if (helper > 0) static_cast<void>(::kill(static_cast<pid_t>(helper), SIGKILL));
}

}  // namespace

// Writes all of `data` to `fd`; 0 or the errno of the failed write.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The helper's input: a pipe whose ends we do not hand on by mistake, as
// large as we may make it, so that we and the helper take turns less often
// (the default stays when the system refuses). 0 or the errno.
int open_input_pipe(int (&input)[2]) {
    if (::pipe2(input, O_CLOEXEC) != 0) return errno;
    static_cast<void>(::fcntl(input[1], F_SETPIPE_SZ, pipe_size));
    return 0;
}

// Starts the helper reading `input` (the pipe's read end): the process id,
// else the errno of posix_spawn (ECANCELED: not started, as a fatal end has
// begun). From right before the start, a fatal end kills it first
// (kill_helper_first), and waits for its id meanwhile.
Expected<pid_t, int> spawn_helper(const ChosenHelper& chosen, int input, void (*between_start_and_id)()) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing else either: a descriptor we inherited without close-on-exec
    // (the write end of our caller's output pipe, say) would live on in the
    // background process, and whoever waits for its end would wait for that.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    const Helper& helper = *chosen.helper;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(helper.name));
    for (const char* a : helper.args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);

    std::vector<std::string> variables = helper_environment();
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    helper_on_fatal_end.store(helper_starting);
    if (!run_first_on_fatal_end(kill_helper_first)) {
        // A fatal end has begun on another thread (the decoder's, say): a
        // helper started now would outlive it and take whatever part of
        // the text it had read.
        helper_on_fatal_end.store(0);
        posix_spawn_file_actions_destroy(&actions);
        return unexpected(ECANCELED);
    }
    const int spawn_error = ::posix_spawn(&pid, chosen.path.c_str(), &actions, nullptr, argv.data(), envp.data());
    if (between_start_and_id != nullptr) between_start_and_id();
    helper_on_fatal_end.store(spawn_error == 0 ? pid : 0);
    if (spawn_error != 0 && !run_first_on_fatal_end(nullptr)) wait_for_fatal_end();
    posix_spawn_file_actions_destroy(&actions);
    if (spawn_error != 0) return unexpected(spawn_error);
    return pid;
}

// The helper's input is whole, or the helper killed: from here a fatal end
// can do it no harm, and its process id may soon belong to another. A fatal
// end that has begun meanwhile may be killing the helper right now: it is
// left to that, and this thread waits for the end instead of handing the
// helper its input's end.
void release_helper_from_fatal_end() {
    if (!run_first_on_fatal_end(nullptr)) wait_for_fatal_end();
    helper_on_fatal_end.store(0);
}

// A helper that dies early makes a write fail with EPIPE; SIGPIPE is held
// back on this thread (and the threads it starts meanwhile) while the helper
// reads, so that it cannot end the process instead. The helper's exit
// status then says more than the write error.
sigset_t hold_back_sigpipe() {
    sigset_t pipe_signal;
    sigset_t previous_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous_mask);
    return previous_mask;
}

// Puts the signal mask back, first dropping the SIGPIPE our own failed
// write left pending, unless it was held back before us too.
void release_sigpipe(const sigset_t& previous_mask, int write_error) {
    if (write_error == EPIPE && sigismember(&previous_mask, SIGPIPE) == 0) {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        const timespec no_wait{};
        static_cast<void>(sigtimedwait(&pipe_signal, nullptr, &no_wait));
    }
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
}

// Waits for the helper's end: its status, or the errno of waitpid.
Expected<int, int> wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return unexpected(errno);
    }
    return status;
}

std::optional<ClipboardError> exit_status_error(const Helper& helper, int status) {
    if (WIFSIGNALED(status)) {
        return ClipboardError{static_cast<std::uint32_t>(WTERMSIG(status) & 0xFF), ClipboardFailure::helper_killed,
                              helper.name};
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return ClipboardError{static_cast<std::uint32_t>(WEXITSTATUS(status)), ClipboardFailure::helper_failed,
                              helper.name};
    }
    return std::nullopt;
}

}  // namespace kromadot::linux_clipboard
