// The parts of the Linux clipboard (clipboard_linux.cpp, the stream), one
// subject a file:
//   clipboard_linux_path.cpp         which helper the desktop takes, found on PATH
//   clipboard_linux_x11.cpp          our own watch on the X server's CLIPBOARD owner
//   clipboard_linux_environment.cpp  the environment the helper is given
//   clipboard_linux_process.cpp      the helper's start, input, kill and exit
//   clipboard_linux_messages.cpp     the description of each failure
// Internal to src/output; clipboard.hpp is the interface.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"
#include "output/clipboard.hpp"

namespace kromadot::linux_clipboard {

// ---- The helper (clipboard_linux_path.cpp) ----

struct Helper {
    const char* name;
    std::vector<const char*> args;  // after the program name
    bool needs_takeover_check;      // exits before the X server knows the new owner
};

// The helper for this desktop and where it is, or why there is none.
struct ChosenHelper {
    const Helper* helper = nullptr;  // null: `error` says why there is none
    std::string path;
    ClipboardError error;
};

// wl-copy when WAYLAND_DISPLAY is set, else xclip or xsel when DISPLAY is.
ChosenHelper choose_helper();

// The first executable `name` in PATH (the system's default path when PATH
// is unset), empty entries skipped; empty when there is none.
std::string find_on_path(std::string_view name);

// ---- The X server's CLIPBOARD owner (clipboard_linux_x11.cpp) ----

// How long a helper's background process may take to become the clipboard's
// owner after the helper has exited. It needs to run only once more, which
// is a matter of milliseconds - but a helper at the lowest priority on a
// machine loaded many times over took seconds to get even that far.
inline constexpr std::chrono::seconds takeover_limit{10};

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

// Connects to DISPLAY; nothing when the display cannot be reached. Who
// owns CLIPBOARD is noted later, by note_clipboard_owner.
std::optional<ClipboardOwnerWatch> connect_clipboard_watch();
// Notes who owns CLIPBOARD now; drops the watch when the display has gone.
void note_clipboard_owner(std::optional<ClipboardOwnerWatch>& watch);
// Waits until a window other than the one seen before owns CLIPBOARD:
// nothing once it does, else what went wrong.
std::optional<ClipboardError> wait_for_takeover(const ClipboardOwnerWatch& watch, const Helper& helper);

// ---- The helper's environment (clipboard_linux_environment.cpp) ----

// Ours, with the helper's C library asked to put large blocks on huge pages.
std::vector<std::string> helper_environment();

// ---- The helper's process (clipboard_linux_process.cpp) ----

// The helper's input: a pipe, close-on-exec, as large as we may make it.
// 0 or the errno.
int open_input_pipe(int (&input)[2]);
// Starts the helper reading `input` (the pipe's read end): the process id,
// else the errno of posix_spawn (ECANCELED: not started, as a fatal end has
// begun). From right before the start, a fatal end kills it first, until
// release_helper_from_fatal_end. `between_start_and_id`, when not null, is
// called right after the start, before the id is known.
Expected<pid_t, int> spawn_helper(const ChosenHelper& chosen, int input, void (*between_start_and_id)());
// The helper's input is whole, or the helper killed: from here a fatal end
// leaves it alone (and this thread waits for a fatal end under way).
void release_helper_from_fatal_end();
// SIGPIPE held back on this thread while the helper reads; the mask before.
sigset_t hold_back_sigpipe();
// Puts the mask back, first dropping the SIGPIPE our own failed write left.
void release_sigpipe(const sigset_t& previous_mask, int write_error);
// Writes all of `data` to `fd`; 0 or the errno of the failed write.
int write_all(int fd, std::string_view data);
// Waits for the helper's end: its status, or the errno of waitpid.
Expected<int, int> wait_for_exit(pid_t pid);
// Nothing for a helper that exited with status 0, else how it ended.
std::optional<ClipboardError> exit_status_error(const Helper& helper, int status);

}  // namespace kromadot::linux_clipboard
