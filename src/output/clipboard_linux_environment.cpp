// The helper's environment: ours, with its C library asked to put large
// blocks on huge pages. A helper reads the whole text into one growing
// block of memory, and with the system's huge pages given only to who asks
// for them (transparent_hugepage "madvise", Debian's default), it touches
// that block 4 KB page by page: for a 12-megapixel picture's 24 MB text,
// thousands of page faults that cost the helper more than its reading (on
// a virtual machine, twice the time). glibc since 2.35 reads the request
// from GLIBC_TUNABLES; other C libraries and older ones ignore it. A
// setting of the user's own for it is kept as it is.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/clipboard_linux.hpp"

extern char** environ;

namespace kromadot::linux_clipboard {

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

}  // namespace kromadot::linux_clipboard
