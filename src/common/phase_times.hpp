// Where a run's time goes, in a benchmark build only. Configured with
// -DKROMADOT_PHASE_TIMES=ON, each phase marked by a PhaseTimer writes one
// line to standard error when it ends:
//
//   phase <name> <start> <length>
//
// with its start on the steady clock and its length, both in milliseconds
// (bench/wine-vs-native.sh reads them). In every other build a PhaseTimer
// is empty and the program's behaviour and output are untouched.
#pragma once

#if defined(KROMADOT_PHASE_TIMES)
#include <chrono>
#include <cstdio>
#endif

namespace kromadot {

#if defined(KROMADOT_PHASE_TIMES)
struct PhaseTimer {
    explicit PhaseTimer(const char* phase_name) : name(phase_name), start(std::chrono::steady_clock::now()) {}
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;
    ~PhaseTimer() {
        using Milliseconds = std::chrono::duration<double, std::milli>;
        const auto end = std::chrono::steady_clock::now();
        std::fprintf(stderr, "phase %s %.3f %.3f\n", name, Milliseconds(start.time_since_epoch()).count(),
                     Milliseconds(end - start).count());
    }
    const char* name;
    std::chrono::steady_clock::time_point start;
};
#else
struct PhaseTimer {
    explicit PhaseTimer(const char*) {}
};
#endif

}  // namespace kromadot
