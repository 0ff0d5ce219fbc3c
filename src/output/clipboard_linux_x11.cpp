// Our own watch on who owns the X server's CLIPBOARD selection, through
// libxcb: xclip and xsel exit before the server knows their background
// process as the new owner (clipboard_linux.cpp says why that matters), so
// the owner is noted right before the helper's input ends and asked for
// after its exit until another window owns the selection.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "output/clipboard_linux.hpp"

namespace kromadot::linux_clipboard {

namespace {

// How often the server is asked meanwhile: the first or second question
// usually finds the new owner, so the pause is what a run waits for it; a
// question costs a fraction of that.
constexpr std::chrono::milliseconds takeover_poll{1};

// The owner now; nothing when the connection has broken.
std::optional<xcb_window_t> clipboard_owner(const ClipboardOwnerWatch& watch) {
    xcb_connection_t* const c = watch.connection.get();
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, watch.clipboard), nullptr), &std::free);
    if (reply == nullptr) return std::nullopt;
    return reply->owner;
}

}  // namespace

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

void note_clipboard_owner(std::optional<ClipboardOwnerWatch>& watch) {
    if (!watch) return;
    const std::optional<xcb_window_t> owner = clipboard_owner(*watch);
    if (!owner) {
        watch.reset();
        return;
    }
    watch->owner_before = *owner;
}

std::optional<ClipboardError> wait_for_takeover(const ClipboardOwnerWatch& watch, const Helper& helper) {
    const auto deadline = std::chrono::steady_clock::now() + takeover_limit;
    while (true) {
        const std::optional<xcb_window_t> owner = clipboard_owner(watch);
        if (!owner) return ClipboardError{0, ClipboardFailure::display_lost, helper.name};
        if (*owner != watch.owner_before && *owner != XCB_WINDOW_NONE) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            return ClipboardError{0, ClipboardFailure::no_takeover, helper.name};
        }
        std::this_thread::sleep_for(takeover_poll);
    }
}

}  // namespace kromadot::linux_clipboard
