// The description of each clipboard failure on Linux, for the fatal report:
// what is missing and what to install, or what the helper did.
#include <cstring>
#include <string>

#include "output/clipboard_linux.hpp"

namespace kromadot {

// What error.code means depends on error.failure: an errno for system, an exit status for
// helper_failed, a signal number for helper_killed. The other cases leave it out of their text.
std::string describe_clipboard_error(const ClipboardError& error) {
    // choose_helper's errors carry a null helper name, and building a std::string from null is
    // undefined, so a general phrase stands in.
    const std::string helper = error.helper != nullptr ? error.helper : "the clipboard program";
    switch (error.failure) {
        case ClipboardFailure::system:
            // strerror's text is copied at once, as a later call may overwrite it; code 13 gives
            // "Permission denied (os error 13)".
            return std::string(std::strerror(static_cast<int>(error.code))) + " (os error " +
                   std::to_string(error.code) + ")";
        case ClipboardFailure::no_display:
            return "there is no desktop session to hold the clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set; "
                   "run kromadot on the desktop, or set DISPLAY (X11) or WAYLAND_DISPLAY (Wayland)";
        case ClipboardFailure::no_wayland_helper:
            return "WAYLAND_DISPLAY is set but wl-copy was not found on PATH; install it (Debian package "
                   "wl-clipboard)";
        case ClipboardFailure::no_x11_helper:
            return "DISPLAY is set but neither xclip nor xsel was found on PATH; install one of them (Debian "
                   "package xclip or xsel)";
        // choose_helper reports this only when both display variables are set.
        case ClipboardFailure::no_helper_at_all:
            return "none of wl-copy, xclip and xsel was found on PATH; install wl-clipboard (Wayland) or xclip "
                   "(X11)";
        case ClipboardFailure::withdrawn:
            return "the text was withdrawn before its end; the clipboard was left as it was";
        case ClipboardFailure::helper_failed:
            return helper + " failed with exit status " + std::to_string(error.code) + " (is the display reachable?)";
        case ClipboardFailure::helper_killed:
            return helper + " was ended by signal " + std::to_string(error.code);
        case ClipboardFailure::no_takeover:
            // The bare count is printed, so takeover_limit must stay a duration in seconds for
            // this sentence to hold.
            return helper + " reported success, but after " + std::to_string(linux_clipboard::takeover_limit.count()) +
                   " seconds the clipboard still had its previous owner; the text is not on the clipboard";
        case ClipboardFailure::display_lost:
            return "the X display went away while " + helper + " was taking over the clipboard";
    }
    // Reached only by a value without a case above; with no default label, compilers can warn of
    // an enumerator left out.
    return "unknown clipboard error";
}

}  // namespace kromadot
