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
// withdrawn, a fatal end on any thread kills it first
// (clipboard_linux_process.cpp). The parts, one subject a file, are listed
// in clipboard_linux.hpp; this file is the stream made of them.
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "output/clipboard.hpp"
#include "output/clipboard_linux.hpp"

namespace kromadot {

using namespace linux_clipboard;

namespace {

ClipboardError system_error(int error) { return ClipboardError{static_cast<std::uint32_t>(error)}; }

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
    if (chosen.helper == nullptr) return unexpected(chosen.error);

    auto stream = std::make_unique<ClipboardStreamState>();
    stream->helper = chosen.helper;
    // Connected before the helper starts; the owner is asked for right
    // before its input ends: afterwards its background process may already be
    // the owner, and we could not tell it from the one before.
    if (chosen.helper->needs_takeover_check) stream->watch = connect_clipboard_watch();

    int input[2];
    if (const int error = open_input_pipe(input); error != 0) {
        return unexpected(system_error(error));
    }
    const Expected<pid_t, int> pid = spawn_helper(chosen, input[0], between_start_and_id);
    ::close(input[0]);
    if (!pid) {
        ::close(input[1]);
        return unexpected(system_error(pid.error()));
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
    if (!status) return system_error(status.error());
    if (auto failure = exit_status_error(helper, status.value())) return failure;
    if (write_error != 0) return system_error(write_error);
    if (watch) return wait_for_takeover(*watch, helper);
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
    if (!status) return system_error(status.error());
    return ClipboardError{0, ClipboardFailure::withdrawn, nullptr};
}

std::optional<ClipboardError> copy_to_clipboard(std::string text) {
    return copy_to_clipboard_in_pieces([&text](const TextSink& sink) {
        sink(text);
        text = std::string();  // the helper has its own copy now
        return true;
    });
}

}  // namespace kromadot
