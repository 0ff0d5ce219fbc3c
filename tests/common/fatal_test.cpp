// The fatal end: one report, once, whichever threads get there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/fatal.hpp"
#include "common/slow_fatal_end.hpp"

namespace kromadot {
namespace {

// Several threads meet a fatal condition at the same moment (the decoder's
// and the dithering's, say): the first report is the only one.
TEST(FatalDeathTest, ManyThreadsAtOnceGiveOneReport) {
    for (int round = 0; round < 50; ++round) {
        EXPECT_EXIT(
            {
                constexpr int threads = 16;
                std::latch start(threads);
                std::vector<std::thread> running;
                for (int i = 0; i < threads; ++i) {
                    running.emplace_back([&start, i] {
                        start.arrive_and_wait();
                        fatal("thread " + std::to_string(i));
                    });
                }
                for (std::thread& t : running) t.join();
            },
            ::testing::ExitedWithCode(101),
            // The whole of standard error: one report, one line.
            "^kromadot: fatal: thread [0-9]+\n$")
            << "round " << round;
    }
}

// What must not outlive a fatal end (the clipboard's helper) is ended
// before the report: a report can wait as long as its reader likes, and the
// helper would read on meanwhile.
TEST(FatalDeathTest, TheHookRunsBeforeTheReport) {
    EXPECT_EXIT(
        {
            ASSERT_TRUE(run_first_on_fatal_end([]() noexcept { static_cast<void>(::write(2, "hook\n", 5)); }));
            fatal("the end");
        },
        ::testing::ExitedWithCode(101), "^hook\nkromadot: fatal: the end\n$");
}

// Once a fatal end has begun, nothing more is registered (it would never
// run), and what was registered is not cleared from under it.
TEST(FatalDeathTest, NothingIsRegisteredOrClearedOnceAFatalEndHasBegun) {
    EXPECT_EXIT(
        {
            static testing::SlowFatalEnd slow{std::chrono::milliseconds(500)};
            std::thread([] { fatal_with(testing::slow_console(slow), "the end"); }).detach();
            testing::wait_until_begun(slow);
            const bool registered = run_first_on_fatal_end([]() noexcept { static_cast<void>(::write(2, "ran\n", 4)); });
            const bool cleared = run_first_on_fatal_end(nullptr);
            if (!registered && !cleared) static_cast<void>(::write(2, "refused\n", 8));
            wait_for_fatal_end();
        },
        ::testing::ExitedWithCode(101), "^kromadot: fatal: the end\nrefused\n$");
}

}  // namespace
}  // namespace kromadot
