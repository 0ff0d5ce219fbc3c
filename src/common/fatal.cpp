#include "common/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kromadot {

void fatal(std::string_view what) {
    std::string report = "kromadot: fatal: ";
    report.append(what);
    report.push_back('\n');
    // stderr is unbuffered; one fwrite keeps the report in one piece.
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    // _Exit: no static destructors or atexit handlers may print anything else.
    std::_Exit(101);
}

}  // namespace kromadot
