// The clipboard on a Linux desktop. There is no clipboard call in the
// system itself: the desktop's clipboard belongs to the display server, and
// a program that wants its text to stay there after it exits needs a helper
// that keeps serving it. So the text is handed to the desktop's usual
// command-line helper:
//
//   Wayland (WAYLAND_DISPLAY set)   wl-copy
//   X11 (DISPLAY set)               xclip -selection clipboard, else
//                                   xsel --clipboard --input
//
// The helper is started directly (no shell) and gets the text on its
// standard input as it is, UTF-8, each piece written as it comes from the
// caller, so the helper reads while the rest of the text is still being
// made; then its input is closed and its exit status awaited. The helpers fork a
// background process that keeps serving the selection; that process
// inherits the helper's descriptors, so its standard output and error go to
// /dev/null and nothing else is passed on - were they our own, anyone
// reading our output to the end (a pipe, a test) would wait for the
// background process too.
//
// A helper's exit does not always mean the text can be pasted yet. wl-copy
// (wl-clipboard 2.x) sets the selection, waits for the compositor's answer
// and only then forks and exits, so its exit status is the whole answer.
// xclip (0.13, as Debian 12 ships it) queues the request that makes it the
// selection's owner and forks at once: the request is still in the
// background process's output buffer and reaches the X server only when
// that process next runs. xsel forks even before it asks. On a busy machine
// a paste right after such a helper has exited gave the previous text. So
// for these two we ask the X server who owns CLIPBOARD right before the
// helper's input ends (no helper takes the selection before that, and the
// text of a large picture may take seconds to make, while another program
// can take the clipboard), and after its successful exit until another
// window owns it, for at most `takeover_limit`; a helper that never takes
// over is a failure. If we cannot reach the display ourselves, neither can
// the helper, and its own exit status reports that as it always has.
//
// From the moment the helper can exist until its text is whole or
// withdrawn, a fatal end on any thread kills it first (kill_helper_first,
// run by fatal() before its report): our own end would otherwise close its
// input, and a helper sees a clean end of input and takes what it got, an
// empty text included.
//
// Error codes: values below 0x1000 are errno values of a failed system call;
// the others are ours and describe_clipboard_error() explains them:
//   0x1001                 neither WAYLAND_DISPLAY nor DISPLAY is set
//   0x1002 / 0x1003        wl-copy / xclip and xsel not found on PATH
//   0x1004                 both displays set, none of the three helpers found
//   0x1005                 the writer withdrew the text before its end
//   0x2000 | h<<8 | s      helper h exited with status s (s != 0)
//   0x3000 | h<<8 | n      helper h was ended by signal n
//   0x4000 | h<<8          helper h exited, but the clipboard's owner stayed the same
//   0x4000 | h<<8 | 1      the X server went away while we waited for helper h
// where h is 1 for wl-copy, 2 for xclip, 3 for xsel.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/fatal.hpp"
#include "output/clipboard.hpp"

extern char** environ;

namespace kromadot {

namespace {

constexpr std::uint32_t no_display = 0x1001;
constexpr std::uint32_t no_wayland_helper = 0x1002;
constexpr std::uint32_t no_x11_helper = 0x1003;
constexpr std::uint32_t no_helper_at_all = 0x1004;
constexpr std::uint32_t text_withdrawn = 0x1005;
constexpr std::uint32_t helper_exit_status = 0x2000;
constexpr std::uint32_t helper_signal = 0x3000;
constexpr std::uint32_t no_takeover = 0x4000;
constexpr std::uint32_t display_lost = 0x4001;

// How long a helper's background process may take to become the clipboard's
// owner after the helper has exited. It needs to run only once more, which
// is a matter of milliseconds - but a helper at the lowest priority on a
// machine loaded many times over took seconds to get even that far.
constexpr std::chrono::seconds takeover_limit{10};
// How often the server is asked meanwhile: the first or second question
// usually finds the new owner, so the pause is what a run waits for it; a
// question costs a fraction of that.
constexpr std::chrono::milliseconds takeover_poll{1};

// The helper's input pipe: as large as an ordinary user may ask for
// (/proc/sys/fs/pipe-max-size, 1 MiB by default).
constexpr int pipe_size = 1 << 20;

struct Helper {
    std::uint32_t id;
    const char* name;
    std::vector<const char*> args;  // after the program name
    bool needs_takeover_check;      // exits before the X server knows the new owner
};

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

const Helper wl_copy{1, "wl-copy", {}, false};
const Helper xclip{2, "xclip", {"-selection", "clipboard"}, true};
const Helper xsel{3, "xsel", {"--clipboard", "--input"}, true};

const Helper* helper_by_id(std::uint32_t id) {
    for (const Helper* h : {&wl_copy, &xclip, &xsel}) {
        if (h->id == id) return h;
    }
    return nullptr;
}

struct ChosenHelper {
    const Helper* helper = nullptr;  // null: `error` says why there is none
    std::string path;
    std::uint32_t error = 0;
};

bool variable_is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first executable `name` in PATH (the system's default path when PATH
// is unset). Empty entries are skipped rather than read as the current
// directory: we never want to run a helper that merely lies around there.
std::string find_on_path(std::string_view name) {
    std::string search;
    if (const char* path = std::getenv("PATH"); path != nullptr) {
        search = path;
    } else {
        search = "/usr/local/bin:/usr/bin:/bin";
    }
    std::size_t start = 0;
    while (start <= search.size()) {
        std::size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        if (end > start) {
            std::string candidate = search.substr(start, end - start);
            if (candidate.back() != '/') candidate.push_back('/');
            candidate.append(name);
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

ChosenHelper choose_helper() {
    const bool wayland = variable_is_set("WAYLAND_DISPLAY");
    const bool x11 = variable_is_set("DISPLAY");
    if (!wayland && !x11) return {nullptr, {}, no_display};
    std::vector<const Helper*> candidates;
    if (wayland) candidates.push_back(&wl_copy);
    if (x11) {
        candidates.push_back(&xclip);
        candidates.push_back(&xsel);
    }
    for (const Helper* h : candidates) {
        if (std::string path = find_on_path(h->name); !path.empty()) return {h, std::move(path), 0};
    }
    return {nullptr, {}, wayland && x11 ? no_helper_at_all : wayland ? no_wayland_helper : no_x11_helper};
}

struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Our own view of the X server's CLIPBOARD selection.
struct ClipboardOwnerWatch {
    XcbConnection connection;
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_window_t owner_before = XCB_WINDOW_NONE;
};

// The owner now; nothing when the connection has broken.
std::optional<xcb_window_t> clipboard_owner(const ClipboardOwnerWatch& watch) {
    xcb_connection_t* const c = watch.connection.get();
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, watch.clipboard), nullptr), &std::free);
    if (reply == nullptr) return std::nullopt;
    return reply->owner;
}

// Connects to DISPLAY; nothing when the display cannot be reached. Who
// owns CLIPBOARD is noted later, by note_clipboard_owner.
std::optional<ClipboardOwnerWatch> connect_clipboard_watch() {
    ClipboardOwnerWatch watch;
    watch.connection.reset(xcb_connect(nullptr, nullptr));
    xcb_connection_t* const c = watch.connection.get();
    if (c == nullptr || xcb_connection_has_error(c) != 0) return std::nullopt;
    constexpr std::string_view name = "CLIPBOARD";
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr),
        &std::free);
    if (atom == nullptr) return std::nullopt;
    watch.clipboard = atom->atom;
    return watch;
}

// Notes who owns CLIPBOARD now; drops the watch when the display has gone.
void note_clipboard_owner(std::optional<ClipboardOwnerWatch>& watch) {
    if (!watch) return;
    const std::optional<xcb_window_t> owner = clipboard_owner(*watch);
    if (!owner) {
        watch.reset();
        return;
    }
    watch->owner_before = *owner;
}

// Waits until a window other than the one seen before owns CLIPBOARD: 0 once
// it does, else an error code as listed at the top.
std::uint32_t wait_for_takeover(const ClipboardOwnerWatch& watch, const Helper& helper) {
    const auto deadline = std::chrono::steady_clock::now() + takeover_limit;
    while (true) {
        const std::optional<xcb_window_t> owner = clipboard_owner(watch);
        if (!owner) return display_lost | helper.id << 8;
        if (*owner != watch.owner_before && *owner != XCB_WINDOW_NONE) return 0;
        if (std::chrono::steady_clock::now() >= deadline) return no_takeover | helper.id << 8;
        std::this_thread::sleep_for(takeover_poll);
    }
}

// The helper's environment: ours, with its C library asked to put large
// blocks on huge pages. A helper reads the whole text into one growing
// block of memory, and with the system's huge pages given only to who asks
// for them (transparent_hugepage "madvise", Debian's default), it touches
// that block 4 KB page by page: for a 12-megapixel picture's 24 MB text,
// thousands of page faults that cost the helper more than its reading (on
// a virtual machine, twice the time). glibc since 2.35 reads the request
// from GLIBC_TUNABLES; other C libraries and older ones ignore it. A
// setting of the user's own for it is kept as it is.
std::vector<std::string> helper_environment() {
    constexpr std::string_view tunables = "GLIBC_TUNABLES=";
    constexpr std::string_view huge_pages = "glibc.malloc.hugetlb=1";
    std::vector<std::string> variables;
    bool tunables_seen = false;
    for (char** v = environ; v != nullptr && *v != nullptr; ++v) {
        std::string variable = *v;
        if (variable.starts_with(tunables)) {
            tunables_seen = true;
            if (variable.find("glibc.malloc.hugetlb=") == std::string::npos) {
                if (variable.size() > tunables.size()) variable.push_back(':');
                variable.append(huge_pages);
            }
        }
        variables.push_back(std::move(variable));
    }
    if (!tunables_seen) variables.push_back(std::string(tunables).append(huge_pages));
    return variables;
}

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

// 0 for a helper that exited with status 0, else its error code as listed
// at the top.
std::uint32_t exit_status_code(const Helper& helper, int status) {
    const std::uint32_t h = helper.id << 8;
    if (WIFSIGNALED(status)) return helper_signal | h | static_cast<std::uint32_t>(WTERMSIG(status) & 0xFF);
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return helper_exit_status | h | static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    return 0;
}

}  // namespace

struct ClipboardStreamState {
    const Helper* helper = nullptr;
    std::optional<ClipboardOwnerWatch> watch;  // for a helper that exits before the X server knows
    pid_t pid = 0;
    int input = -1;      // the write end of the helper's input
    int write_error = 0;  // of the first write that failed; nothing is written after it
    sigset_t previous_mask{};
};

void ClipboardStreamEnd::operator()(ClipboardStreamState* stream) const {
    static_cast<void>(withdraw_clipboard(ClipboardStream(stream)));
}

Expected<ClipboardStream, ClipboardError> open_clipboard_stream(std::size_t) {
    return open_clipboard_stream_pausing(0, nullptr);
}

Expected<ClipboardStream, ClipboardError> open_clipboard_stream_pausing(std::size_t,
                                                                       void (*between_start_and_id)()) {
    ChosenHelper chosen = choose_helper();
    if (chosen.helper == nullptr) return unexpected(ClipboardError{chosen.error});

    auto stream = std::make_unique<ClipboardStreamState>();
    stream->helper = chosen.helper;
    // Connected before the helper starts; the owner is asked for right
    // before its input ends: afterwards its background process may already be
    // the owner, and we could not tell it from the one before.
    if (chosen.helper->needs_takeover_check) stream->watch = connect_clipboard_watch();

    int input[2];
    if (const int error = open_input_pipe(input); error != 0) {
        return unexpected(ClipboardError{static_cast<std::uint32_t>(error)});
    }
    const Expected<pid_t, int> pid = spawn_helper(chosen, input[0], between_start_and_id);
    ::close(input[0]);
    if (!pid) {
        ::close(input[1]);
        return unexpected(ClipboardError{static_cast<std::uint32_t>(pid.error())});
    }
    stream->pid = pid.value();
    stream->input = input[1];
    stream->previous_mask = hold_back_sigpipe();
    return ClipboardStream(stream.release());
}

bool write_to_clipboard(ClipboardStreamState& stream, std::string_view piece) {
    if (stream.write_error == 0) stream.write_error = write_all(stream.input, piece);
    return stream.write_error == 0;  // the helper is gone: the rest of the text need not be made
}

std::optional<ClipboardError> commit_clipboard(ClipboardStream owned) {
    ClipboardStreamState& stream = *owned;
    note_clipboard_owner(stream.watch);
    release_helper_from_fatal_end();
    release_sigpipe(stream.previous_mask, stream.write_error);
    ::close(std::exchange(stream.input, -1));  // end of input: the helper takes the selection now
    const Expected<int, int> status = wait_for_exit(stream.pid);
    const Helper& helper = *stream.helper;
    const std::optional<ClipboardOwnerWatch> watch = std::move(stream.watch);
    const int write_error = stream.write_error;
    delete owned.release();
    if (!status) return ClipboardError{static_cast<std::uint32_t>(status.error())};
    if (const std::uint32_t code = exit_status_code(helper, status.value()); code != 0) return ClipboardError{code};
    if (write_error != 0) return ClipboardError{static_cast<std::uint32_t>(write_error)};
    if (watch) {
        if (const std::uint32_t code = wait_for_takeover(*watch, helper); code != 0) return ClipboardError{code};
    }
    return std::nullopt;
}

ClipboardError withdraw_clipboard(ClipboardStream owned) {
    ClipboardStreamState& stream = *owned;
    // Every helper takes the selection only once its input has ended: this
    // one is ended before it can see that end, so the clipboard keeps what
    // it had.
    static_cast<void>(::kill(stream.pid, SIGKILL));
    release_helper_from_fatal_end();
    release_sigpipe(stream.previous_mask, stream.write_error);
    ::close(std::exchange(stream.input, -1));
    const Expected<int, int> status = wait_for_exit(stream.pid);
    delete owned.release();
    if (!status) return ClipboardError{static_cast<std::uint32_t>(status.error())};
    return ClipboardError{text_withdrawn};
}

std::optional<ClipboardError> copy_to_clipboard(std::string text) {
    return copy_to_clipboard_in_pieces([&text](const TextSink& sink) {
        sink(text);
        text = std::string();  // the helper has its own copy now
        return true;
    });
}

std::string describe_clipboard_error(const ClipboardError& error) {
    const std::uint32_t code = error.code;
    const std::string suffix = " (clipboard error " + std::to_string(code) + ")";
    switch (code) {
        case no_display:
            return "there is no desktop session to hold the clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set; "
                   "run kromadot on the desktop, or set DISPLAY (X11) or WAYLAND_DISPLAY (Wayland)" +
                   suffix;
        case no_wayland_helper:
            return "WAYLAND_DISPLAY is set but wl-copy was not found on PATH; install it (Debian package "
                   "wl-clipboard)" +
                   suffix;
        case no_x11_helper:
            return "DISPLAY is set but neither xclip nor xsel was found on PATH; install one of them (Debian "
                   "package xclip or xsel)" +
                   suffix;
        case text_withdrawn: return "the text was withdrawn before its end; the clipboard was left as it was" + suffix;
        case no_helper_at_all:
            return "none of wl-copy, xclip and xsel was found on PATH; install wl-clipboard (Wayland) or xclip "
                   "(X11)" +
                   suffix;
        default:
            break;
    }
    if (code < 0x1000) {
        return std::string(std::strerror(static_cast<int>(code))) + " (os error " + std::to_string(code) + ")";
    }
    const Helper* helper = helper_by_id((code >> 8) & 0xF);
    const std::string name = helper != nullptr ? helper->name : "the clipboard program";
    const std::uint32_t detail = code & 0xFF;
    if ((code & 0xF000) == helper_exit_status) {
        return name + " failed with exit status " + std::to_string(detail) +
               " (is the display reachable?)" + suffix;
    }
    if ((code & 0xF000) == helper_signal) {
        return name + " was ended by signal " + std::to_string(detail) + suffix;
    }
    if ((code & 0xF0FF) == no_takeover) {
        return name + " reported success, but after " + std::to_string(takeover_limit.count()) +
               " seconds the clipboard still had its previous owner; the text is not on the clipboard" + suffix;
    }
    if ((code & 0xF0FF) == display_lost) {
        return "the X display went away while " + name + " was taking over the clipboard" + suffix;
    }
    return "unknown clipboard error" + suffix;
}

}  // namespace kromadot
