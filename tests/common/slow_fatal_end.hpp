// A fatal end that takes its time: its report made, it stays in the console
// table's first call for a while before the process ends, as a report that
// waits on a slow reader of standard error would. Tests use it to act on
// another thread while a fatal end is under way.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

#include "common/console_window.hpp"

namespace kromadot::testing {

struct SlowFatalEnd {
    std::chrono::milliseconds pause;
    std::atomic<bool> begun{false};  // the report is made; the process ends after the pause
};

// The console table fatal_with() is handed: no console, found after `pause`.
inline ConsoleWindowOps slow_console(SlowFatalEnd& end) {
    ConsoleWindowOps ops;
    ops.context = &end;
    ops.sharing_processes = [](void* context) -> std::uint32_t {
        auto& slow = *static_cast<SlowFatalEnd*>(context);
        slow.begun.store(true);
        std::this_thread::sleep_for(slow.pause);
        return 0;
    };
    ops.is_console = [](void*, StandardStream) { return false; };
    ops.show = [](void*, std::string_view) {};
    ops.wait_for_key = [](void*) {};
    return ops;
}

// Until `end` has begun.
inline void wait_until_begun(const SlowFatalEnd& end) {
    while (!end.begun.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace kromadot::testing
