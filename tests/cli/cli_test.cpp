/*
 * Runs the built program as a child process and compares its standard output, standard error and
 * exit status with exact values. A table of OutputCase entries drives runs that must end with
 * status 0, among them pictures that cannot be opened; the choice of dithering method is checked
 * by calling choose_method directly. The fatal cases expect status 101 and search standard error
 * for one phrase instead of matching the whole text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run.hpp"
#include "common/process.hpp"
#include "common/version.hpp"

namespace kromadot {
namespace {

using testing::run_kromadot;

const std::string usage =
    "\n\nRequired: Specify option\n\n\tExample: kromadot input.png\n\t'kromadot input.png b' to use Bayer matrix dithering.\n\n\n";
const std::string version = "kromadot version : " + std::string(project_version) + "\n";

struct OutputCase {
    // Becomes the last part of the generated test's name, so it must be unique and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    std::string expected_stdout;
};

// GoogleTest finds this by argument-dependent lookup and shows the name instead of dumping the
// object's bytes.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<OutputCase> {};

TEST_P(CommandLine, PrintsExactlyAndExitsZero) {
    const OutputCase& c = GetParam();
    const auto result = run_kromadot(c.args);
    EXPECT_EQ(result.out, c.expected_stdout);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
}

#ifdef _WIN32
const std::string missing = testing::system_error_text(2);         // ERROR_FILE_NOT_FOUND
const std::string missing_folder = testing::system_error_text(3);  // ERROR_PATH_NOT_FOUND
#else
const std::string missing = "No such file or directory (os error 2)";
// POSIX reports a missing file and a missing folder on the way to it with the same error, whereas
// Windows tells them apart.
const std::string missing_folder = missing;
#endif

// Only "-V" is an option here, so "-v" and a lone "b" are opened as paths. In the last case the
// path's own trailing space and the separator's leading one put two spaces before the colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(OutputCase{"no_argument", {}, usage}, OutputCase{"version", {"-V"}, version},
                      OutputCase{"version_then_b", {"-V", "b"}, version},
                      OutputCase{"version_then_two_more", {"-V", "x", "y"}, version},
                      OutputCase{"lower_case_v_is_a_path", {"-v"}, "-v : " + missing + "\n"},
                      OutputCase{"b_alone_is_a_path", {"b"}, "b : " + missing + "\n"},
                      OutputCase{"missing_picture_bayer", {"nope/none.png", "b"}, "nope/none.png : " + missing_folder + "\n"},
                      OutputCase{"path_kept_verbatim", {" spaced .png "}, " spaced .png  : " + missing + "\n"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(CommandLineMethod, OnlyASingleLowerCaseBInThirdPlaceSelectsBayer) {
    struct Case {
        // Starts with the program's name, unlike the arguments for run_kromadot: the path is at
        // index 1 and the method at index 2.
        std::vector<std::string> args;
        DitherMethod method;
    };
    const Case cases[] = {
        {{"kromadot", "in.png"}, DitherMethod::error_diffusion},
        {{"kromadot", "in.png", "b"}, DitherMethod::ordered},
        {{"kromadot", "in.png", "B"}, DitherMethod::error_diffusion},
        {{"kromadot", "in.png", "bb"}, DitherMethod::error_diffusion},
        {{"kromadot", "in.png", ""}, DitherMethod::error_diffusion},
        {{"kromadot", "in.png", "b", "extra"}, DitherMethod::error_diffusion},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_method(c.args), c.method) << ::testing::PrintToString(c.args);
    }
}

#ifndef _WIN32
// The Windows program gets its arguments as UTF-16 and writes through
// WriteFile; tests/windows covers both there.
TEST(CommandLineFatal, FailedWriteToStandardOutputExits101) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-V"}, std::vector<std::string>{}}) {
        testing::ProcessOptions options;
        // Linux lets this device be opened but fails every write to it as if the disk were full.
        options.stdout_path = "/dev/full";
        const auto result = run_kromadot(args, options);
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_NE(result.err.find("standard output"), std::string::npos) << result.err;
    }
}

// The case with "-V" in front shows that a bad argument counts even when an earlier one would
// settle the run: not even the version may be printed.
TEST(CommandLineFatal, ArgumentThatIsNotUnicodeExits101BeforePrinting) {
    const std::vector<std::vector<std::string>> cases = {
        {"\xff.png"},             // not UTF-8 at all
        {"-V", "\xc3"},           // truncated sequence, even behind -V
        {"a.png", "\xed\xa0\x80"},  // an encoded surrogate
        {"\xc0\xaf.png"},         // overlong form
    };
    for (const auto& args : cases) {
        const auto result = run_kromadot(args);
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("not valid Unicode"), std::string::npos) << result.err;
    }
}

#endif

TEST(CommandLineFatal, ValidNonAsciiPathIsAccepted) {
    // Being accepted means getting as far as opening the file: the ordinary message for a missing
    // file and status 0, not 101.
    const auto result = run_kromadot({"\xc3\x84rger \xe2\x9c\x93.png"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "\xc3\x84rger \xe2\x9c\x93.png : " + missing + "\n");
}

}  // namespace
}  // namespace kromadot
