// The Linux clipboard: which helper is chosen, what it gets, and what each
// failure reports. Stand-in helpers (small shell scripts on a private PATH)
// record their arguments and input; the real xclip runs on a private X server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fatal.hpp"
#include "common/temp_dir.hpp"
#include "common/slow_fatal_end.hpp"
#include "desktop.hpp"
#include "output/clipboard.hpp"

namespace kromadot {
namespace {

using testing::TempDir;

// Sets the variables the backend reads for one test and puts the old values back.
struct ScopedEnvironment {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;

    ScopedEnvironment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Writes the shell script `body` as the program `name` in `dir`, each
// "@KEY@" in it replaced by its value (the body quotes the paths).
std::filesystem::path write_script(const TempDir& dir, const std::string& name, std::string body,
                                   const std::vector<std::pair<std::string, std::string>>& values = {}) {
    for (const auto& [key, value] : values) {
        const std::string mark = "@" + key + "@";
        for (auto at = body.find(mark); at != std::string::npos; at = body.find(mark, at + value.size())) {
            body.replace(at, mark.size(), value);
        }
    }
    const auto path = dir.write(name, body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// A stand-in helper: writes its name and arguments, one a line, to
// <name>.args, its input to <name>.input, and exits with `status`. With
// `reads_input` false it exits without reading anything.
void write_stand_in(const TempDir& dir, const std::string& name, int status = 0, bool reads_input = true) {
    const std::string reading = reads_input ? "cat > '@BASE@.input'\n" : "";
    write_script(dir, name, R"sh(#!/bin/sh
PATH=/usr/bin:/bin
printf '%s\n' "$(basename "$0")" "$@" > '@BASE@.args'
)sh" + reading + "exit @STATUS@\n",
                 {{"BASE", (dir.path / name).string()}, {"STATUS", std::to_string(status)}});
}

// A DISPLAY for the stand-ins: set, but no X server can be behind it (it
// names no display number), so the backend cannot ask a server who owns the
// clipboard and goes by the helper's exit status alone. A number such as
// ":7" could be a private server another test has just started.
const std::string no_x_server = "stand-in";

const std::string sample_text = "userdata(\"u8\", 1, 1, \"00\") \xc3\xa9 \xf0\x9f\x98\x80";  // é and U+1F600 too

struct ChoiceCase {
    const char* name;
    std::optional<std::string> wayland;
    std::optional<std::string> x11;
    std::vector<std::string> helpers_present;
    std::string expected_args;  // of the helper that ran
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class LinuxClipboardChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(LinuxClipboardChoice, HandsTheTextAsUtf8ToTheDesktopsHelper) {
    const ChoiceCase& c = GetParam();
    TempDir dir;
    for (const auto& helper : c.helpers_present) write_stand_in(dir, helper);
    const ScopedEnvironment env{{"WAYLAND_DISPLAY", c.wayland}, {"DISPLAY", c.x11}, {"PATH", dir.path.string()}};

    const auto failure = copy_to_clipboard(sample_text);

    ASSERT_FALSE(failure.has_value()) << describe_clipboard_error(*failure);
    const std::string ran = c.expected_args.substr(0, c.expected_args.find('\n'));
    EXPECT_EQ(read_file(dir.path / (ran + ".args")), c.expected_args);
    EXPECT_EQ(read_file(dir.path / (ran + ".input")), sample_text);
    for (const auto& helper : c.helpers_present) {
        if (helper != ran) {
            EXPECT_FALSE(std::filesystem::exists(dir.path / (helper + ".args"))) << helper << " ran too";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxClipboardChoice,
    ::testing::Values(
        ChoiceCase{"x11_uses_xclip", std::nullopt, no_x_server, {"xclip", "xsel", "wl-copy"}, "xclip\n-selection\nclipboard\n"},
        ChoiceCase{"x11_without_xclip_uses_xsel", std::nullopt, no_x_server, {"xsel"}, "xsel\n--clipboard\n--input\n"},
        ChoiceCase{"wayland_uses_wl_copy", "wayland-0", std::nullopt, {"wl-copy", "xclip"}, "wl-copy\n"},
        ChoiceCase{"wayland_first_when_both_are_set", "wayland-0", no_x_server, {"wl-copy", "xclip"}, "wl-copy\n"},
        ChoiceCase{"both_set_without_wl_copy_uses_xclip", "wayland-0", no_x_server, {"xclip"},
                   "xclip\n-selection\nclipboard\n"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// The same failure: its kind, its code and the helper it names.
void expect_error(const ClipboardError& got, const ClipboardError& expected) {
    EXPECT_EQ(got.failure, expected.failure);
    EXPECT_EQ(got.code, expected.code);
    EXPECT_STREQ(got.helper, expected.helper);
}

struct FailureCase {
    const char* name;
    std::optional<std::string> wayland;
    std::optional<std::string> x11;
    std::vector<std::string> helpers_present;
    int helper_status;
    bool helper_reads_input;
    ClipboardError error;
    std::vector<std::string> said;  // each must appear in the description
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LinuxClipboardFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LinuxClipboardFailure, ReportsWhatIsMissingOrWhatWentWrong) {
    const FailureCase& c = GetParam();
    TempDir dir;
    for (const auto& helper : c.helpers_present) write_stand_in(dir, helper, c.helper_status, c.helper_reads_input);
    const ScopedEnvironment env{{"WAYLAND_DISPLAY", c.wayland}, {"DISPLAY", c.x11}, {"PATH", dir.path.string()}};

    // Large enough that a helper which never reads makes the write fail.
    const auto failure = copy_to_clipboard(sample_text + std::string(1 << 20, 'x'));

    ASSERT_TRUE(failure.has_value());
    expect_error(*failure, c.error);
    const std::string description = describe_clipboard_error(*failure);
    for (const auto& part : c.said) EXPECT_NE(description.find(part), std::string::npos) << description;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxClipboardFailure,
    ::testing::Values(
        FailureCase{"no_display", std::nullopt, std::nullopt, {"xclip", "wl-copy"}, 0, true,
                    {0, ClipboardFailure::no_display}, {"WAYLAND_DISPLAY", "DISPLAY"}},
        FailureCase{"empty_display_is_no_display", "", "", {"xclip"}, 0, true, {0, ClipboardFailure::no_display},
                    {"DISPLAY"}},
        FailureCase{"x11_without_helper", std::nullopt, no_x_server, {}, 0, true, {0, ClipboardFailure::no_x11_helper},
                    {"xclip", "xsel", "install"}},
        FailureCase{"x11_ignores_wl_copy", std::nullopt, no_x_server, {"wl-copy"}, 0, true,
                    {0, ClipboardFailure::no_x11_helper}, {"xclip"}},
        FailureCase{"wayland_without_helper", "wayland-0", std::nullopt, {"xclip"}, 0, true,
                    {0, ClipboardFailure::no_wayland_helper}, {"wl-copy", "wl-clipboard"}},
        FailureCase{"both_without_helper", "wayland-0", no_x_server, {}, 0, true,
                    {0, ClipboardFailure::no_helper_at_all}, {"wl-copy", "xclip"}},
        FailureCase{"helper_fails", std::nullopt, no_x_server, {"xclip"}, 3, true,
                    {3, ClipboardFailure::helper_failed, "xclip"}, {"xclip", "exit status 3"}},
        FailureCase{"helper_fails_without_reading", std::nullopt, no_x_server, {"xclip"}, 1, false,
                    {1, ClipboardFailure::helper_failed, "xclip"}, {"xclip", "exit status 1"}},
        FailureCase{"helper_succeeds_without_reading", "wayland-0", std::nullopt, {"wl-copy"}, 0, false,
                    {32, ClipboardFailure::system}, {"os error 32"}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(LinuxClipboardPath, SkipsWhatCannotRunAndEmptyEntries) {
    TempDir first;
    TempDir second;
    first.write("xclip", "not a program");  // not executable
    std::filesystem::create_directory(first.path / "xsel");  // not a file
    write_stand_in(second, "xclip");
    const ScopedEnvironment env{{"WAYLAND_DISPLAY", std::nullopt},
                                {"DISPLAY", no_x_server},
                                {"PATH", "::" + first.path.string() + "::" + second.path.string() + ":"}};
    const auto failure = copy_to_clipboard("x");
    ASSERT_FALSE(failure.has_value()) << describe_clipboard_error(*failure);
    EXPECT_EQ(read_file(second.path / "xclip.input"), "x");
}

TEST(LinuxClipboardHelper, GetsALongNonAsciiTextWhole) {
    std::string text;
    for (int i = 0; i < 30000; ++i) text += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" + std::to_string(i % 7);  // é € U+1F600
    TempDir dir;
    write_stand_in(dir, "xclip");
    const ScopedEnvironment env{{"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", no_x_server}, {"PATH", dir.path.string()}};
    const auto failure = copy_to_clipboard(text);
    ASSERT_FALSE(failure.has_value()) << describe_clipboard_error(*failure);
    EXPECT_TRUE(read_file(dir.path / "xclip.input") == text);
}

// A text made in pieces arrives whole and in order; when the helper has gone
// without reading, the writer is told to stop and the helper's exit status
// is the error.
TEST(LinuxClipboardHelper, TakesATextInPiecesAndStopsTheWriterWhenItIsGone) {
    const auto piece_of = [](int i) { return std::to_string(i) + std::string(64 * 1024, static_cast<char>('a' + i)); };
    std::string whole;
    for (int i = 0; i < 26; ++i) whole += piece_of(i);
    // Offers 26 pieces of 64 KiB and counts how many were taken.
    const auto write_pieces = [&piece_of](int& taken) {
        return [&piece_of, &taken](const TextSink& sink) {
            for (int i = 0; i < 26 && sink(piece_of(i)); ++i) ++taken;
            return true;
        };
    };

    TempDir dir;
    write_stand_in(dir, "xclip");
    {
        const ScopedEnvironment env{
            {"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", no_x_server}, {"PATH", dir.path.string()}};
        int taken = 0;
        const auto failure = copy_to_clipboard_in_pieces(write_pieces(taken));
        ASSERT_FALSE(failure.has_value()) << describe_clipboard_error(*failure);
        EXPECT_EQ(taken, 26);
        EXPECT_TRUE(read_file(dir.path / "xclip.input") == whole);
    }
    TempDir gone;
    write_stand_in(gone, "xclip", 3, false);
    {
        const ScopedEnvironment env{
            {"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", no_x_server}, {"PATH", gone.path.string()}};
        int taken = 0;
        const auto failure = copy_to_clipboard_in_pieces(write_pieces(taken));
        ASSERT_TRUE(failure.has_value());
        expect_error(*failure, {3, ClipboardFailure::helper_failed, "xclip"});
        EXPECT_LT(taken, 26);  // the pipe holds 1 MiB of the 1.6 MiB
    }
}

// A writer that cannot finish its text withdraws it: the helper is ended
// before its input ends, so it never takes the selection (the stand-in
// would note that it got to the end of its input).
TEST(LinuxClipboardHelper, AWithdrawnTextNeverReachesTheSelection) {
    TempDir dir;
    write_script(dir, "xclip", R"sh(#!/bin/sh
PATH=/usr/bin:/bin
cat > '@BASE@.input'
echo took > '@BASE@.took'
)sh",
                 {{"BASE", (dir.path / "xclip").string()}});
    const ScopedEnvironment env{{"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", no_x_server}, {"PATH", dir.path.string()}};
    bool wrote = false;
    const auto failure = copy_to_clipboard_in_pieces([&wrote](const TextSink& sink) {
        wrote = sink("userdata(\"u8\", 2, 2, \"0001");
        return false;  // the rest of the picture could not be read
    });
    EXPECT_TRUE(wrote);
    ASSERT_TRUE(failure.has_value());
    expect_error(*failure, {0, ClipboardFailure::withdrawn});
    EXPECT_NE(describe_clipboard_error(*failure).find("left as it was"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "xclip.took"));
}

// A fatal end while the helper reads an unfinished text must not let it see
// a clean end of its input: it would take half a text. The stand-in notes
// its process id, then whether its input ended cleanly; the run is over
// once that process is gone. The id is written aside and renamed into place,
// so that the file never exists empty: the run may end as soon as it exists.
TEST(LinuxClipboardHelperDeathTest, AFatalEndMidTextNeverReachesTheSelection) {
    TempDir dir;
    write_script(dir, "xclip", R"sh(#!/bin/sh
PATH=/usr/bin:/bin
echo $$ > '@BASE@.pid.new'
mv '@BASE@.pid.new' '@BASE@.pid'
cat > '@BASE@.input'
echo took > '@BASE@.took'
)sh",
                 {{"BASE", (dir.path / "xclip").string()}});
    const ScopedEnvironment env{{"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", no_x_server}, {"PATH", dir.path.string()}};
    EXPECT_EXIT(
        {
            static_cast<void>(copy_to_clipboard_in_pieces([&](const TextSink& sink) {
                sink("userdata(\"u8\", 2, 2, \"0001");
                // Until the stand-in is surely reading.
                while (!std::filesystem::exists(dir.path / "xclip.pid")) std::this_thread::yield();
                fatal("the working rows ran out of memory");
                return true;
            }));
        },
        ::testing::ExitedWithCode(101), "kromadot: fatal: the working rows");
    long pid = 0;
    std::istringstream(read_file(dir.path / "xclip.pid")) >> pid;
    ASSERT_GT(pid, 0);
    // Until it has ended (gone, or a zombie nobody has reaped yet).
    const auto ended = [pid] {
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t paren = stat.rfind(')');
        return paren == std::string::npos || stat.substr(paren + 2, 1) == "Z";
    };
    for (int waited = 0; !ended() && waited < 1000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended());
    EXPECT_FALSE(std::filesystem::exists(dir.path / "xclip.took")) << "the helper saw its input end";
}

// The real X11 helpers on a private X server: the server, the real xclip,
// the options that run a program on that server, and a folder for the
// helpers the test gives the tool, which then finds no other.
class LinuxClipboardOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        xclip = testing::find_program("xclip");
        ASSERT_FALSE(xclip.empty()) << "xclip is not installed (scripts/install-deps.sh installs it)";
        on_server.set_env["DISPLAY"] = server.display;
    }

    // The tool's helpers are the programs in `folder`, on this server.
    void helpers_from(const std::filesystem::path& folder) {
        environment.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
            {"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", server.display}, {"PATH", folder.string()}});
    }

    // The tool's one helper is the real program `name`.
    void only_the_real(const std::string& name) {
        environment.reset();  // found on the PATH the test started with
        const std::string program = testing::find_program(name);
        ASSERT_FALSE(program.empty()) << name << " is not installed (scripts/install-deps.sh installs it)";
        const auto folder = helpers.path / ("only-" + name);
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(program, folder / name);
        helpers_from(folder);
    }

    // What the server's clipboard holds, read with the real xclip.
    std::string clipboard() const {
        return testing::run_process(xclip, {"-o", "-selection", "clipboard"}, on_server).out;
    }

    // A helper that took part of a text, or none, shows it within moments:
    // the clipboard must hold `before` for a good while after.
    void expect_clipboard_stays(const std::string& before) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::string pasted;
        do {
            pasted = clipboard();
            if (pasted != before) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < until);
        EXPECT_EQ(pasted, before);
    }

    testing::PrivateXServer server;
    std::string xclip;
    testing::ProcessOptions on_server;
    TempDir helpers;
    std::optional<ScopedEnvironment> environment;
};

using LinuxClipboardOnX11DeathTest = LinuxClipboardOnX11;

// The helper runs before posix_spawn has handed back its process id. A
// fatal end on another thread at that moment (the decoder's, say) must kill
// it all the same: left alive, it sees its input end empty and takes an
// empty selection. The real xclip on a private X server, with the start
// held in that window while another thread ends the process.
TEST_F(LinuxClipboardOnX11DeathTest, AFatalEndWhileTheHelperStartsLeavesTheClipboardAsItWas) {
    only_the_real("xclip");
    const std::string before = "before the run";
    ASSERT_FALSE(copy_to_clipboard(before).has_value());
    EXPECT_EXIT(
        {
            const auto stream = open_clipboard_stream_pausing(0, [] {
                std::thread([] { fatal("the decoder ran out of memory"); }).detach();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            });
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // the fatal end comes first
        },
        ::testing::ExitedWithCode(101), "kromadot: fatal: the decoder ran out of memory");
    expect_clipboard_stays(before);
}

// A fatal end can begin before the helper exists: a decoder thread that
// fails while the main thread opens the stream. From that moment no helper
// may start, as none would be killed: it would read what it gets before
// the process ends and take that. The fatal end here is slow (its report
// waits, as on a slow terminal), and the main thread opens the stream,
// writes and commits the whole text meanwhile.
TEST_F(LinuxClipboardOnX11DeathTest, NoHelperStartsOnceAFatalEndHasBegun) {
    only_the_real("xclip");
    const std::string before = "before the run";
    ASSERT_FALSE(copy_to_clipboard(before).has_value());
    EXPECT_EXIT(
        {
            static testing::SlowFatalEnd slow{std::chrono::milliseconds(2000)};
            std::thread([] { fatal_with(testing::slow_console(slow), "the decoder ran out of memory"); }).detach();
            testing::wait_until_begun(slow);
            if (auto stream = open_clipboard_stream(0)) {
                write_to_clipboard(**stream, "the run's text");
                static_cast<void>(commit_clipboard(std::move(*stream)));
            }
            wait_for_fatal_end();
        },
        ::testing::ExitedWithCode(101), "kromadot: fatal: the decoder ran out of memory");
    expect_clipboard_stays(before);
}

// A helper's background process outlives us; it must not hold descriptors we
// got from our caller (the write end of a pipe someone reads to its end).
TEST(LinuxClipboardHelper, GetsNoDescriptorBeyondTheStandardThree) {
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);  // no close-on-exec, as a careless parent leaves it
    TempDir dir;
    write_script(dir, "xclip", R"sh(#!/bin/sh
PATH=/usr/bin:/bin
cat > /dev/null
[ -e /proc/$$/fd/@LEAKED@ ] && exit 9
exit 0
)sh",
                 {{"LEAKED", std::to_string(leaked[1])}});
    const ScopedEnvironment env{{"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", no_x_server}, {"PATH", dir.path.string()}};
    const auto failure = copy_to_clipboard("x");
    ::close(leaked[0]);
    ::close(leaked[1]);
    EXPECT_FALSE(failure.has_value()) << describe_clipboard_error(*failure);
}

// The helper's C library is asked for huge pages for the block it reads the
// text into; a setting of the user's own for that is left alone, and the
// rest of the environment arrives as it was.
TEST(LinuxClipboardHelper, IsAskedForHugePagesUnlessTheUserSaidOtherwise) {
    struct Case {
        std::optional<std::string> ours;
        std::string helpers;
    };
    const Case cases[] = {
        {std::nullopt, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.check=3", "glibc.malloc.check=3:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_script(dir, "xclip", R"sh(#!/bin/sh
PATH=/usr/bin:/bin
cat > /dev/null
printf '%s\n%s' "$GLIBC_TUNABLES" "$KROMADOT_TEST_MARK" > '@SEEN@'
)sh",
                     {{"SEEN", (dir.path / "seen").string()}});
        const ScopedEnvironment env{{"WAYLAND_DISPLAY", std::nullopt},
                                    {"DISPLAY", no_x_server},
                                    {"PATH", dir.path.string()},
                                    {"GLIBC_TUNABLES", c.ours},
                                    {"KROMADOT_TEST_MARK", "kept"}};
        const auto failure = copy_to_clipboard("x");
        ASSERT_FALSE(failure.has_value()) << describe_clipboard_error(*failure);
        EXPECT_EQ(read_file(dir.path / "seen"), c.helpers + "\nkept") << c.ours.value_or("(unset)");
    }
}

// The real thing: xclip on a private X server keeps the text after we return.
TEST_F(LinuxClipboardOnX11, TextCanBePastedAfterwards) {
    only_the_real("xclip");
    for (const std::string& text : {sample_text, std::string("second"), std::string(3 << 20, '7')}) {
        const auto failure = copy_to_clipboard(text);
        ASSERT_FALSE(failure.has_value()) << describe_clipboard_error(*failure);
        const auto pasted = testing::read_clipboard(server.display);
        EXPECT_EQ(pasted.exit_status, 0) << pasted.err;
        EXPECT_EQ(pasted.out, text);
    }
}

struct TakeoverCase {
    const char* name;
    std::string helper_script;  // $REAL is the real xclip, $HELD a file to keep the text in
    std::optional<ClipboardError> error;
    std::vector<std::string> said;
};

void PrintTo(const TakeoverCase& c, std::ostream* os) { *os << c.name; }

class LinuxClipboardTakeover : public LinuxClipboardOnX11, public ::testing::WithParamInterface<TakeoverCase> {};

// Success only once the clipboard has changed hands: a paste right after the
// call gets the text, for each of two texts in turn.
TEST_P(LinuxClipboardTakeover, SucceedsOnlyOnceTheClipboardHasChangedHands) {
    const TakeoverCase& c = GetParam();
    write_script(helpers, "xclip", R"sh(#!/bin/sh
PATH=/usr/bin:/bin
REAL='@REAL@'
HELD='@HELD@'
)sh" + c.helper_script,
                 {{"REAL", xclip}, {"HELD", (helpers.path / "held").string()}});
    helpers_from(helpers.path);

    for (const std::string text : {"userdata(\"u8\", 2, 1, \"0011\")", "userdata(\"u8\", 1, 1, \"1f\")"}) {
        const auto failure = copy_to_clipboard(text);
        if (c.error) {
            ASSERT_TRUE(failure.has_value());
            expect_error(*failure, *c.error);
            const std::string description = describe_clipboard_error(*failure);
            for (const auto& part : c.said) EXPECT_NE(description.find(part), std::string::npos) << description;
            return;
        }
        ASSERT_FALSE(failure.has_value()) << describe_clipboard_error(*failure);
        EXPECT_EQ(clipboard(), text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxClipboardTakeover,
    ::testing::Values(
        // Exits at once and takes the clipboard a moment later: the race a
        // slow background process runs, made certain.
        TakeoverCase{"takes_over_after_exiting",
                     R"sh(cat > "$HELD"
(sleep 0.3; exec "$REAL" -selection clipboard < "$HELD") > /dev/null 2>&1 &
exit 0
)sh",
                     std::nullopt,
                     {}},
        TakeoverCase{"never_takes_over",
                     R"sh(cat > /dev/null
exit 0
)sh",
                     ClipboardError{0, ClipboardFailure::no_takeover, "xclip"},
                     {"xclip", "previous owner", "not on the clipboard"}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// Another program takes the clipboard while our text is still being made
// (a large picture takes seconds): the owner that counts is the one right
// before the helper's input ends, not the one when it started, or the
// change of hands would be taken for our helper's and the closing lines
// would come before the text is there.
TEST_F(LinuxClipboardOnX11, AnotherOwnerMeanwhileIsNotTakenForTheHelper) {
    // Exits at once and takes the clipboard a moment later.
    write_script(helpers, "xclip", R"sh(#!/bin/sh
PATH=/usr/bin:/bin
HELD='@HELD@'
cat > "$HELD"
(sleep 0.5; exec '@REAL@' -selection clipboard < "$HELD") > /dev/null 2>&1 &
exit 0
)sh",
                 {{"HELD", (helpers.path / "held").string()}, {"REAL", xclip}});
    helpers_from(helpers.path);
    const std::string other = helpers.write("other", "meanwhile").string();
    const std::string text = "userdata(\"u8\", 2, 1, \"0011\")";
    const auto failure = copy_to_clipboard_in_pieces([&](const TextSink& sink) {
        sink(text.substr(0, 10));
        const std::string take = "'" + xclip + "' -selection clipboard '" + other + "' > /dev/null 2>&1";
        EXPECT_EQ(testing::run_process("/bin/sh", {"-c", take}, on_server).exit_status, 0);
        while (clipboard() != "meanwhile") std::this_thread::yield();
        sink(text.substr(10));
        return true;
    });
    ASSERT_FALSE(failure.has_value()) << describe_clipboard_error(*failure);
    EXPECT_EQ(clipboard(), text);
}

// A withdrawn text never reaches the selection, through each of the real
// X11 helpers: the clipboard keeps what it had.
TEST_F(LinuxClipboardOnX11, AWithdrawnTextLeavesTheClipboardAsItWasWithEachHelper) {
    for (const char* name : {"xclip", "xsel"}) {
        SCOPED_TRACE(name);
        only_the_real(name);
        const std::string before = std::string("before ") + name;
        ASSERT_FALSE(copy_to_clipboard(before).has_value());
        const auto failure = copy_to_clipboard_in_pieces([](const TextSink& sink) {
            sink("userdata(\"u8\", 2, 2, \"0001");
            return false;
        });
        ASSERT_TRUE(failure.has_value());
        expect_error(*failure, {0, ClipboardFailure::withdrawn});
        EXPECT_EQ(clipboard(), before);
    }
}

// One busy loop per core at normal priority for as long as it lives, as a
// machine running a build has.
struct BusyMachine {
    std::vector<std::jthread> loops;

    BusyMachine() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            loops.emplace_back([](const std::stop_token& stop) {
                volatile std::uint64_t spins = 0;
                while (!stop.stop_requested()) spins = spins + 1;
            });
        }
    }
};

// xclip's first process exits as soon as it has forked the one that keeps
// serving the text, and that one may not yet have told the X server that it
// owns the clipboard now. At the lowest priority on a busy machine it often
// gets round to it only after we have returned, and a paste right then
// gives the previous text. Each run is checked at once, by a paste at
// normal priority.
TEST_F(LinuxClipboardOnX11, APasteRightAfterwardsGetsTheNewTextFromASlowHelper) {
    const std::string nice = testing::find_program("nice");
    ASSERT_FALSE(nice.empty());
    write_script(helpers, "xclip", R"sh(#!/bin/sh
exec '@NICE@' -n 19 '@REAL@' "$@"
)sh",
                 {{"NICE", nice}, {"REAL", xclip}});
    helpers_from(helpers.path);

    const std::string texts[] = {"userdata(\"u8\", 2, 1, \"0011\")", "userdata(\"u8\", 2, 2, \"00111a1f\")"};
    constexpr int runs = 20;
    std::vector<int> stale;
    {
        const BusyMachine busy;
        for (int run = 0; run < runs; ++run) {
            const std::string& text = texts[run % 2];
            const auto failure = copy_to_clipboard(text);
            ASSERT_FALSE(failure.has_value()) << "run " << run << ": " << describe_clipboard_error(*failure);
            if (clipboard() != text) stale.push_back(run);
        }
    }
    EXPECT_TRUE(stale.empty()) << stale.size() << " of " << runs << " pastes did not get the text just copied, "
                               << "the first in run " << stale.front();
}

}  // namespace
}  // namespace kromadot
