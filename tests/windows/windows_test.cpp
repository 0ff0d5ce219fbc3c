// The Windows program's own process boundary: the wide command line and
// standard output written with WriteFile.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "common/temp_dir.hpp"
#include "common/version.hpp"

namespace kromadot {
namespace {

using testing::run_kromadot;

const std::string version = "kromadot version : " + std::string(project_version) + "\n";
const std::string usage =
    "\n\nRequired: Specify option\n\n\tExample: kromadot input.png\n\t'kromadot input.png b' to use Bayer matrix dithering.\n\n\n";

// The named local matters: both iterators have to come from the same string object.
std::wstring exe() {
    const std::string narrow = KROMADOT_EXE;
    return {narrow.begin(), narrow.end()};  // the build folder's path is ASCII
}

TEST(WindowsCommandLine, ArgumentsArriveAsWrittenWhateverTheirCharacters) {
    struct Case {
        const char* name;
        std::string path;
    };
    // Paths are UTF-8 bytes. The second case, U+1F600, needs the surrogate pair D83D DE00 in
    // UTF-16, so it checks that pairs are joined. The last ends in two backslashes after a space,
    // where quoting has to stop them from escaping the closing quote.
    const Case cases[] = {
        {"latin_and_symbol", "\xc3\x84rger \xe2\x9c\x93.png"},
        {"outside_the_basic_plane", "\xf0\x9f\x98\x80.png"},
        {"quotes_and_backslashes", "a \"quoted\" \\ name\\\\.png"},
        {"trailing_backslashes", "dir with space\\\\"},
    };
    for (const Case& c : cases) {
        const auto result = run_kromadot({c.path});
        EXPECT_EQ(result.exit_status, 0) << c.name;
        // rfind with position 0 can match only at index 0, which makes this a prefix test; the
        // message after the colon is left open.
        ASSERT_EQ(result.out.rfind(c.path + " : ", 0), 0u) << c.name << ": " << result.out;
    }
}

TEST(WindowsCommandLine, LoneSurrogateIsFatalBeforeAnythingIsPrinted) {
    // A high surrogate followed by a full stop, and a low one with no high before it. The wide
    // line is passed as it stands because UTF-8 cannot carry lone surrogates.
    for (const std::wstring& arg : {std::wstring(L"\xD800.png"), std::wstring(L"x\xDC00"), std::wstring(L"-V")}) {
        std::wstring line = L"kromadot.exe " + arg;
        if (arg == L"-V") line += L" \xDBFF";  // even behind the version switch
        const auto result = testing::run_command_line(exe(), line);
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("not valid Unicode"), std::string::npos) << result.err;
    }
}

TEST(WindowsOutput, MissingPicturesReportTheSystemsText) {
    struct Case {
        std::string path;
        DWORD code;
    };
    // The two codes differ by what is absent: the file itself, or the folder leading to it.
    const Case cases[] = {{"missing.png", ERROR_FILE_NOT_FOUND}, {"no-such-folder\\missing.png", ERROR_PATH_NOT_FOUND}};
    for (const Case& c : cases) {
        const auto result = run_kromadot({c.path});
        EXPECT_EQ(result.out, c.path + " : " + testing::system_error_text(c.code) + "\n");
        EXPECT_EQ(result.exit_status, 0);
    }
}

TEST(WindowsOutput, BytesReachAFileUnchanged) {
    const testing::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    for (const Case& c : {Case{{"-V"}, version}, Case{{}, usage}}) {
        testing::ProcessOptions options;
        options.stdout_path = (dir.path / "out.txt").string();
        const auto result = run_kromadot(c.args, options);
        EXPECT_EQ(result.exit_status, 0);
        // Text mode would turn CR LF back into LF on reading and hide the very bytes this test
        // looks for.
        std::ifstream in(options.stdout_path, std::ios::binary);
        const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(written, c.expected);  // no CR before the line feeds
    }
}

TEST(WindowsOutput, WriteToAClosedPipeIsFatal) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    // This must come before the process starts: the handle is inheritable, so the child would
    // otherwise hold a read end itself and its write could succeed.
    CloseHandle(read_end);  // nobody will ever read

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // CreateProcessW may modify the command line in place, so it needs a writable buffer and not a
    // literal.
    std::wstring line = L"kromadot.exe -V";
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(exe().c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &info));
    CloseHandle(write_end);
    // Without the wait, GetExitCodeProcess could report STILL_ACTIVE (259) instead of the final
    // status.
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    EXPECT_EQ(code, 101u);
}

}  // namespace
}  // namespace kromadot
