// Which helper the desktop takes, and where it is: wl-copy under Wayland
// (WAYLAND_DISPLAY set), else xclip or, without it, xsel under X11 (DISPLAY
// set), each the first executable file of its name on PATH.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/clipboard_linux.hpp"

namespace kromadot::linux_clipboard {

namespace {

const Helper wl_copy{"wl-copy", {}, false};
const Helper xclip{"xclip", {"-selection", "clipboard"}, true};
const Helper xsel{"xsel", {"--clipboard", "--input"}, true};

bool variable_is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

ClipboardError missing(ClipboardFailure failure) { return ClipboardError{0, failure, nullptr}; }

}  // namespace

// Empty entries are skipped rather than read as the current directory: we
// never want to run a helper that merely lies around there.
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
    if (!wayland && !x11) return {nullptr, {}, missing(ClipboardFailure::no_display)};
    std::vector<const Helper*> candidates;
    if (wayland) candidates.push_back(&wl_copy);
    if (x11) {
        candidates.push_back(&xclip);
        candidates.push_back(&xsel);
    }
    for (const Helper* h : candidates) {
        if (std::string path = find_on_path(h->name); !path.empty()) return {h, std::move(path), {}};
    }
    return {nullptr, {},
            missing(wayland && x11 ? ClipboardFailure::no_helper_at_all
                    : wayland      ? ClipboardFailure::no_wayland_helper
                                   : ClipboardFailure::no_x11_helper)};
}

}  // namespace kromadot::linux_clipboard
