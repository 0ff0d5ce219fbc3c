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
// The operations map onto that as follows. Opening finds the helper (and
// fails, with a code saying what is missing, when there is no display or
// no helper); the memory block is ordinary memory; handing the block over
// starts the helper directly (no shell), writes the text to its standard
// input as UTF-8, closes it and waits for the helper's exit status. The
// helpers fork a background process that keeps serving the selection; that
// process inherits the helper's descriptors, so its standard output and
// error go to /dev/null and nothing else is passed on - were they our own,
// anyone reading our output to the end (a pipe, a test) would wait for the
// background process too.
//
// Error codes: values below 0x1000 are errno values of a failed system call;
// the others are ours and describe_clipboard_error() explains them:
//   0x1001                 neither WAYLAND_DISPLAY nor DISPLAY is set
//   0x1002 / 0x1003        wl-copy / xclip and xsel not found on PATH
//   0x1004                 both displays set, none of the three helpers found
//   0x2000 | h<<8 | s      helper h exited with status s (s != 0)
//   0x3000 | h<<8 | n      helper h was ended by signal n
// where h is 1 for wl-copy, 2 for xclip, 3 for xsel.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "output/clipboard.hpp"

extern char** environ;

namespace kromadot {

namespace {

constexpr std::uint32_t no_display = 0x1001;
constexpr std::uint32_t no_wayland_helper = 0x1002;
constexpr std::uint32_t no_x11_helper = 0x1003;
constexpr std::uint32_t no_helper_at_all = 0x1004;
constexpr std::uint32_t helper_exit_status = 0x2000;
constexpr std::uint32_t helper_signal = 0x3000;

struct Helper {
    std::uint32_t id;
    const char* name;
    std::vector<const char*> args;  // after the program name
};

const Helper wl_copy{1, "wl-copy", {}};
const Helper xclip{2, "xclip", {"-selection", "clipboard"}};
const Helper xsel{3, "xsel", {"--clipboard", "--input"}};

const Helper* helper_by_id(std::uint32_t id) {
    for (const Helper* h : {&wl_copy, &xclip, &xsel}) {
        if (h->id == id) return h;
    }
    return nullptr;
}

struct LinuxClipboard {
    const Helper* helper = nullptr;
    std::string helper_path;
    std::uint32_t error = 0;
};

// A block: the payload, zero-filled like the movable global memory. calloc
// takes a large block straight from the system as fresh zero pages instead
// of clearing it byte by byte.
struct Block {
    std::size_t size = 0;
    void* bytes = nullptr;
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

bool open_clipboard(void* context) {
    auto& clip = *static_cast<LinuxClipboard*>(context);
    const bool wayland = variable_is_set("WAYLAND_DISPLAY");
    const bool x11 = variable_is_set("DISPLAY");
    if (!wayland && !x11) {
        clip.error = no_display;
        return false;
    }
    std::vector<const Helper*> candidates;
    if (wayland) candidates.push_back(&wl_copy);
    if (x11) {
        candidates.push_back(&xclip);
        candidates.push_back(&xsel);
    }
    for (const Helper* h : candidates) {
        if (std::string path = find_on_path(h->name); !path.empty()) {
            clip.helper = h;
            clip.helper_path = std::move(path);
            return true;
        }
    }
    clip.error = wayland && x11 ? no_helper_at_all : wayland ? no_wayland_helper : no_x11_helper;
    return false;
}

void* alloc_block(void* context, std::uint32_t, std::size_t bytes) {
    void* memory = std::calloc(bytes == 0 ? 1 : bytes, 1);
    Block* block = memory != nullptr ? new (std::nothrow) Block{bytes, memory} : nullptr;
    if (block == nullptr) {
        std::free(memory);
        static_cast<LinuxClipboard*>(context)->error = ENOMEM;
    }
    return block;
}

void* lock_block(void*, void* block) { return static_cast<Block*>(block)->bytes; }
void unlock_block(void*, void*) {}

void free_block(void*, void* block) {
    std::free(static_cast<Block*>(block)->bytes);
    delete static_cast<Block*>(block);
}

// The helper replaces the selection's owner, which drops the old content.
void empty_clipboard(void*) {}

// Hands the NUL-terminated UTF-16 payload to `sink` as UTF-8, a buffer at a
// time, so no second copy of a large text is made. A lone surrogate (which
// our own texts never hold) becomes U+FFFD. Stops early when `sink` says so.
template <class Sink>
void payload_as_utf8(const Block& block, Sink&& sink) {
    const auto* units = static_cast<const char16_t*>(block.bytes);
    const std::size_t count = block.size / sizeof(char16_t);
    char buffer[1 << 16];
    std::size_t used = 0;
    for (std::size_t i = 0; i < count && units[i] != 0; ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            buffer[used++] = static_cast<char>(cp);
        } else if (cp < 0x800) {
            buffer[used++] = static_cast<char>(0xC0 | (cp >> 6));
            buffer[used++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            buffer[used++] = static_cast<char>(0xE0 | (cp >> 12));
            buffer[used++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buffer[used++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            buffer[used++] = static_cast<char>(0xF0 | (cp >> 18));
            buffer[used++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            buffer[used++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buffer[used++] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        if (used > sizeof buffer - 4) {  // room for one more character of four bytes
            if (!sink(std::string_view(buffer, used))) return;
            used = 0;
        }
    }
    if (used > 0) static_cast<void>(sink(std::string_view(buffer, used)));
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

// Starts the helper with the block's text on its standard input and waits for it.
// Returns 0 on success, else an error code as listed at the top.
std::uint32_t run_helper(const LinuxClipboard& clip, const Block& block) {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return static_cast<std::uint32_t>(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing else either: a descriptor we inherited without close-on-exec
    // (the write end of our caller's output pipe, say) would live on in the
    // background process, and whoever waits for its end would wait for that.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(clip.helper->name));
    for (const char* a : clip.helper->args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawn_error = ::posix_spawn(&pid, clip.helper_path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    if (spawn_error != 0) {
        ::close(input[1]);
        return static_cast<std::uint32_t>(spawn_error);
    }

    // A helper that dies early makes the write fail with EPIPE; SIGPIPE is
    // held back meanwhile so that it cannot end the process instead. The
    // helper's exit status then says more than the write error, so that
    // comes first.
    sigset_t pipe_signal;
    sigset_t previous_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous_mask);
    int write_error = 0;
    payload_as_utf8(block, [&](std::string_view piece) {
        write_error = write_all(input[1], piece);
        return write_error == 0;
    });
    if (write_error == EPIPE && sigismember(&previous_mask, SIGPIPE) == 0) {
        const timespec no_wait{};
        static_cast<void>(sigtimedwait(&pipe_signal, nullptr, &no_wait));  // drop the one we caused
    }
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::close(input[1]);  // end of input: the helper takes the selection now

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return static_cast<std::uint32_t>(errno);
    }
    const std::uint32_t h = clip.helper->id << 8;
    if (WIFSIGNALED(status)) return helper_signal | h | static_cast<std::uint32_t>(WTERMSIG(status) & 0xFF);
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return helper_exit_status | h | static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    return static_cast<std::uint32_t>(write_error);
}

void* set_clipboard(void* context, std::uint32_t format, void* block) {
    auto& clip = *static_cast<LinuxClipboard*>(context);
    if (format != clipboard_unicode_text) {
        clip.error = EINVAL;
        return nullptr;
    }
    const std::uint32_t code = run_helper(clip, *static_cast<Block*>(block));
    if (code != 0) {
        clip.error = code;
        return nullptr;
    }
    // Accepted: the helper holds the text now, and the block is ours to
    // drop. The returned handle only tells success; nobody touches it again.
    free_block(context, block);
    return block;
}

bool close_clipboard(void*) { return true; }

std::uint32_t last_error(void* context) { return static_cast<LinuxClipboard*>(context)->error; }

}  // namespace

std::optional<ClipboardError> copy_to_clipboard(std::string text) {
    LinuxClipboard clip;
    const ClipboardOps ops{&clip,        open_clipboard, alloc_block,     lock_block, unlock_block,
                           empty_clipboard, set_clipboard, free_block, close_clipboard, last_error};
    return copy_to_clipboard_with(ops, std::move(text));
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
    return "unknown clipboard error" + suffix;
}

}  // namespace kromadot
