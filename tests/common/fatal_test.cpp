// The fatal end: one report, once, whichever threads get there.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/fatal.hpp"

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

}  // namespace
}  // namespace kromadot
