// Skipping a test for something the machine lacks.
//
// A test may skip only for what this machine does not have (a program, a
// library's feature, a privilege), never because the code under test
// failed. Under CI (CI=true) the machine has been set up by
// scripts/install-deps.sh, so the same skip there is a failure: a missing
// tool must not let a regression pass unseen. A skip for what the build
// itself is (a sanitizer build, a library built without a codec) does not
// depend on the machine and stays a skip; such tests call GTEST_SKIP().
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace kromadot::testing {

inline bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace kromadot::testing

// Skips the current test for a reason the machine gives (a streamable
// message); under CI, fails it with the same message.
#define KROMADOT_SKIP_FOR_THE_MACHINE(reason)                                                \
    do {                                                                                     \
        if (::kromadot::testing::under_ci()) {                                               \
            FAIL() << reason << " (under CI=true, where scripts/install-deps.sh set up this " \
                      "machine, that is a failure)";                                         \
        }                                                                                    \
        GTEST_SKIP() << reason;                                                              \
    } while (false)
