// When the console window waits for a key: the decision run against a table
// of console operations that records every call, on every platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run.hpp"
#include "common/console_window.hpp"
#include "common/fatal.hpp"

namespace kromadot {
namespace {

// What the console answers, and every call made to it.
struct FakeConsole {
    // The defaults describe a window of the program's own with no stream redirected, the one state
    // in which a failed run waits.
    std::uint32_t processes = 1;
    bool input = true;
    bool output = true;
    bool error = true;
    // In the order made; the questions are recorded as well as the actions, so a test can also
    // demand that nothing was asked.
    std::vector<std::string> calls;
};

FakeConsole& fake(void* context) { return *static_cast<FakeConsole*>(context); }

// The table keeps only a pointer to `console`, which must outlive it. The lambdas capture nothing
// and reach the fake through the context argument, and the initializers are positional: context,
// process count, stream question, show, wait.
ConsoleWindowOps recording(FakeConsole& console) {
    return {&console,
            [](void* c) {
                fake(c).calls.emplace_back("processes");
                return fake(c).processes;
            },
            [](void* c, StandardStream stream) {
                FakeConsole& f = fake(c);
                switch (stream) {
                    case StandardStream::input: f.calls.emplace_back("is console: input"); return f.input;
                    case StandardStream::output: f.calls.emplace_back("is console: output"); return f.output;
                    case StandardStream::error: f.calls.emplace_back("is console: error"); return f.error;
                }
                // Each of the three streams returns from the switch, so this line only gives the
                // function a value on every path.
                return false;
            },
            [](void* c, std::string_view line) { fake(c).calls.emplace_back("show: " + std::string(line)); },
            [](void* c) { fake(c).calls.emplace_back("wait"); }};
}

// The order matters: the line has to be on screen before the program blocks for a key.
const std::vector<std::string> shows_and_waits = {"show: Press any key to close this window.", "wait"};

TEST(ConsoleWindow, WaitsOnlyAfterAFailedRunInAWindowOfItsOwn) {
    struct Case {
        const char* name;
        FakeConsole console;
        RunEnd end;
        // True for just one row: one process on the console, all three streams on it, and an end
        // other than the closing lines. Each of the other rows breaks at least one of these
        // conditions.
        bool waits;
    };
    // FakeConsole{processes sharing the console, input, output, error are the console}
    const Case cases[] = {
        {"double_clicked_or_dropped_onto", {1, true, true, true, {}}, RunEnd::other, true},
        {"started_from_a_shell", {2, true, true, true, {}}, RunEnd::other, false},
        {"shared_with_two_more", {3, true, true, true, {}}, RunEnd::other, false},
        {"no_console", {0, false, false, false, {}}, RunEnd::other, false},
        {"no_console_but_console_handles", {0, true, true, true, {}}, RunEnd::other, false},
        {"input_redirected", {1, false, true, true, {}}, RunEnd::other, false},
        {"output_redirected", {1, true, false, true, {}}, RunEnd::other, false},
        {"error_redirected", {1, true, true, false, {}}, RunEnd::other, false},
        {"closing_lines_in_a_window_of_its_own", {1, true, true, true, {}}, RunEnd::closing_lines, false},
    };
    for (const Case& c : cases) {
        // The table is const and the fake records into itself, so each case runs on its own copy.
        FakeConsole console = c.console;
        keep_window_open_after_with(recording(console), c.end);
        std::vector<std::string> tail;
        // Only the last two calls are compared, which leaves the number and order of the questions
        // before them open. With fewer than two calls the tail stays empty, so a case that should
        // wait fails instead of reading before the start of the vector.
        if (console.calls.size() >= 2) tail.assign(console.calls.end() - 2, console.calls.end());
        if (c.waits) {
            EXPECT_EQ(tail, shows_and_waits) << c.name;
        } else {
            // Without a wait, questions are the only calls allowed; a run that asks nothing passes
            // too. The rfind call with position 0 tests for a prefix.
            for (const std::string& call : console.calls) {
                EXPECT_TRUE(call.rfind("is console", 0) == 0 || call == "processes") << c.name << ": " << call;
            }
        }
    }
}

TEST(ConsoleWindow, ASuccessfulRunDoesNotEvenAsk) {
    // By its state this console would qualify for a wait, so it is the run's end alone that
    // prevents it.
    FakeConsole console;
    keep_window_open_after_with(recording(console), RunEnd::closing_lines);
    EXPECT_EQ(console.calls, std::vector<std::string>{});
}

// The recorded calls of a fatal run, which ends its process: written to
// standard error after the report, for the death test to read.
ConsoleWindowOps reporting_on_stderr(std::uint32_t processes) {
    // The context pointer carries the process count itself, not an address. It is cast back and
    // never dereferenced, so no object has to stay alive for it.
    return {reinterpret_cast<void*>(static_cast<std::uintptr_t>(processes)),
            [](void* c) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(c)); },
            [](void*, StandardStream) { return true; },
            [](void*, std::string_view line) {
                // A string_view need not end in a null character, so the length goes along as the
                // precision.
                std::fprintf(stderr, "show %.*s ", static_cast<int>(line.size()), line.data());
            },
            [](void*) { std::fprintf(stderr, "wait"); }};
}

TEST(ConsoleWindowDeathTest, AFatalReportWaitsInAWindowOfItsOwnAndStillExits101) {
    // The anchored pattern covers all of standard error: the report must come first, then the line
    // and the wait. With two processes on the console, nothing may follow the report.
    EXPECT_EXIT(fatal_with(reporting_on_stderr(1), "boom"), ::testing::ExitedWithCode(101),
                "^kromadot: fatal: boom\r?\nshow Press any key to close this window\\. wait$");
    EXPECT_EXIT(fatal_with(reporting_on_stderr(2), "boom"), ::testing::ExitedWithCode(101),
                "^kromadot: fatal: boom\r?\n$");
}

// Usage and version are not the closing lines either: a double-clicked
// program with no argument shows the usage and must wait.
TEST(ConsoleWindow, OnlyAFinishedConversionEndsWithTheClosingLines) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"kromadot"}, std::vector<std::string>{"kromadot", "-V"},
          std::vector<std::string>{"kromadot", "no such picture.png"}}) {
        ::testing::internal::CaptureStdout();
        // Runs inside the test process, hence the capture. All three runs exit with 0, so the
        // status cannot tell them from a finished conversion; `end` has to.
        const RunOutcome outcome = run(args);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(outcome.exit_status, 0) << printed;
        EXPECT_EQ(outcome.end, RunEnd::other) << printed;
    }
}

}  // namespace
}  // namespace kromadot
