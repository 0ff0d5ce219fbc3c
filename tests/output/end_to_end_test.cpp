// The built program from picture file to clipboard, on a private X server:
// what lands on the clipboard must be the userdata text that the library's
// own steps give for the same picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/process.hpp"
#include "common/temp_dir.hpp"
#include "desktop.hpp"
#include "imageinput/load_picture.hpp"
#include "output/userdata.hpp"
#include "picture_files.hpp"
#include "reduce/reduce.hpp"
#include "settings/settings.hpp"

namespace kromadot {
namespace {

using testing::ProcessOptions;
using testing::run_kromadot;
using testing::TempDir;

const std::string closing_lines = "userdata has been copied to the clipboard.\nprocess done!\n";

enum class Method { diffusion, bayer };

// The text the library's steps make of the picture at `path`: the tests
// that compare with it prove the plumbing (the program puts the library's
// text on the clipboard), not the text itself, which the golden rows prove.
std::string library_text(const std::string& path, Method method) {
    auto loaded = load_picture(new_conversion_job(), path);
    if (!loaded) {
        ADD_FAILURE() << path << " : " << loaded.error().text;
        return {};
    }
    const ConversionJob job = method == Method::bayer ? bayer_dither(std::move(*loaded)) : diffuse_error(std::move(*loaded));
    return userdata_text(job);
}

ProcessOptions on_display(const std::string& display) {
    ProcessOptions options;
    options.set_env["DISPLAY"] = display;
    options.unset_env = {"WAYLAND_DISPLAY"};
    return options;
}

struct PictureCase {
    const char* extension;
    std::uint32_t width;
    std::uint32_t height;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.extension << " " << c.width << "x" << c.height; }

class EndToEnd : public ::testing::TestWithParam<PictureCase> {};

TEST_P(EndToEnd, ClipboardHoldsTheLibrarysTextInBothModes) {
    const PictureCase& c = GetParam();
    testing::PrivateXServer server;
    TempDir dir;
    const std::string path =
        dir.write(std::string("picture.") + c.extension,
                  testing::encode_by_extension(testing::pattern_picture(c.width, c.height), c.extension))
            .string();

    struct Mode {
        std::vector<std::string> args;
        Method method;
    };
    const Mode modes[] = {{{path}, Method::diffusion}, {{path, "b"}, Method::bayer}};
    for (const Mode& mode : modes) {
        const auto run = run_kromadot(mode.args, on_display(server.display));
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, closing_lines);
        EXPECT_EQ(run.err, "");

        const auto pasted = testing::read_clipboard(server.display);
        EXPECT_EQ(pasted.exit_status, 0) << pasted.err;
        const std::string expected = library_text(path, mode.method);
        EXPECT_EQ(pasted.out, expected) << "args " << ::testing::PrintToString(mode.args);
        // Its shape, independent of the library's steps.
        const std::string head =
            "userdata(\"u8\", " + std::to_string(c.width) + ", " + std::to_string(c.height) + ", \"";
        ASSERT_EQ(pasted.out.size(), head.size() + 2 * std::size_t{c.width} * c.height + 2);
        EXPECT_EQ(pasted.out.substr(0, head.size()), head);
        EXPECT_EQ(pasted.out.find_first_not_of("0123456789abcdef", head.size()), pasted.out.size() - 2);
        EXPECT_EQ(pasted.out.substr(pasted.out.size() - 2), "\")");
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EndToEnd,
                         ::testing::Values(PictureCase{"png", 29, 17}, PictureCase{"png", 640, 480},
                                           PictureCase{"jpg", 29, 17}, PictureCase{"jpg", 640, 480},
                                           PictureCase{"ppm", 1, 1}, PictureCase{"ppm", 29, 17},
                                           PictureCase{"pam", 29, 17}, PictureCase{"bmp", 30, 17},
                                           PictureCase{"bmp", 29, 17}, PictureCase{"ff", 29, 17}),
                         [](const auto& case_info) {
                             return std::string(case_info.param.extension) + "_" + std::to_string(case_info.param.width) + "x" +
                                    std::to_string(case_info.param.height);
                         });

// JPEG and PNG pictures are dithered, and their text handed to the
// clipboard helper, while they are still being decoded. One that breaks off
// after its header, or fails a check after its last row, gets the same
// message as ever, and the clipboard keeps what it had.
TEST(EndToEndBrokenPicture, LeavesTheClipboardAsItWas) {
    testing::PrivateXServer server;
    TempDir dir;
    const std::string first = dir.write("first.png", testing::encode_png(testing::pattern_picture(5, 3))).string();
    const auto first_run = run_kromadot({first}, on_display(server.display));
    ASSERT_EQ(first_run.out, closing_lines) << first_run.err;
    const std::string before = testing::read_clipboard(server.display).out;
    ASSERT_EQ(before, library_text(first, Method::diffusion));

    const testing::TestPicture picture = testing::pattern_picture(320, 240);
    const std::string jpeg = testing::encode_jpeg(picture);
    const std::string png = testing::encode_png(picture);
    std::string bad_end = png;
    bad_end[bad_end.size() - 1] ^= 0x40;  // the CRC of IEND, read after the last row
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"half.jpg", jpeg.substr(0, jpeg.size() / 2)},
        {"half.png", png.substr(0, png.size() / 2)},
        {"bad_end.png", bad_end},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write(c.name, c.file).string();
        const auto loaded = load_picture(new_conversion_job(), path);
        ASSERT_FALSE(loaded) << c.name;
        for (const std::vector<std::string>& args : {std::vector<std::string>{path}, {path, "b"}}) {
            const auto run = run_kromadot(args, on_display(server.display));
            EXPECT_EQ(run.exit_status, 0) << c.name << ": " << run.err;
            EXPECT_EQ(run.out, path + " : " + loaded.error().text + "\n");
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(testing::read_clipboard(server.display).out, before) << ::testing::PrintToString(args);
        }
    }
}

TEST(EndToEndModeWord, AnythingButALoneBInThirdPlaceMeansErrorDiffusion) {
    testing::PrivateXServer server;
    TempDir dir;
    const std::string path = dir.write("picture.png", testing::encode_png(testing::pattern_picture(23, 19))).string();
    const std::string diffused = library_text(path, Method::diffusion);
    ASSERT_NE(diffused, library_text(path, Method::bayer)) << "the picture must tell the methods apart";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{path, "B"}, {path, "bb"}, {path, "b", "extra"}}) {
        const auto run = run_kromadot(args, on_display(server.display));
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, closing_lines);
        EXPECT_EQ(testing::read_clipboard(server.display).out, diffused) << ::testing::PrintToString(args);
    }
}

TEST(EndToEndClipboardFailure, IsFatalWithoutClosingLines) {
    TempDir dir;
    TempDir empty_path;
    const std::string path = dir.write("picture.png", testing::encode_png(testing::pattern_picture(8, 8))).string();
    struct Case {
        const char* name;
        ProcessOptions options;
        std::vector<std::string> said;
    };
    ProcessOptions no_display;
    no_display.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    ProcessOptions x11_without_helper = on_display(":7");
    x11_without_helper.set_env["PATH"] = empty_path.path.string();
    ProcessOptions wayland_without_helper;
    wayland_without_helper.unset_env = {"DISPLAY"};
    wayland_without_helper.set_env = {{"WAYLAND_DISPLAY", "wayland-0"}, {"PATH", empty_path.path.string()}};
    const Case cases[] = {
        {"no display", no_display, {"clipboard", "DISPLAY", "WAYLAND_DISPLAY"}},
        {"X11 without helper", x11_without_helper, {"clipboard", "xclip"}},
        {"Wayland without helper", wayland_without_helper, {"clipboard", "wl-copy"}},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{path}, {path, "b"}}) {
            const auto run = run_kromadot(args, c.options);
            EXPECT_EQ(run.exit_status, 101) << c.name;
            EXPECT_EQ(run.out, "") << c.name;
            for (const auto& part : c.said) EXPECT_NE(run.err.find(part), std::string::npos) << c.name << ": " << run.err;
            EXPECT_EQ(run.err.find("userdata(\""), std::string::npos) << "the text is not printed";
        }
    }
}

// Memory that cannot be obtained ends with the fatal report and 101, wherever
// it runs out: while loading, dithering, writing the text or handing it to
// the clipboard. A sweep of address-space limits over a large picture meets
// every one of those places; no run may end in any other way (an abort, a
// signal, a runtime's own message).
TEST(EndToEndOutOfMemory, EveryLimitEndsWithSuccessOrTheFatalReport) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#elif defined(KROMADOT_TESTS_UNDER_EMULATOR)
    GTEST_SKIP() << "qemu-user keeps an address-space limit for itself and does not apply it to the program";
#else
    testing::PrivateXServer server;
    TempDir dir;
    const std::string path = dir.write("large.png", testing::encode_png(testing::pattern_picture(3000, 2000))).string();
    int finished = 0;
    int out_of_memory = 0;
    for (std::uint64_t megabytes = 24; megabytes <= 168; megabytes += 8) {
        ProcessOptions options = on_display(server.display);
        options.address_space_limit = megabytes << 20;
        const auto run = run_kromadot({path}, options);
        const std::string where = std::to_string(megabytes) + " MB: status " + std::to_string(run.exit_status) +
                                  ", out \"" + run.out + "\", err \"" + run.err + "\"";
        if (run.exit_status == 0) {
            // Finished, or a library said it had no memory: a load failure.
            EXPECT_TRUE(run.out == closing_lines || run.out.starts_with(path + " : ")) << where;
            EXPECT_EQ(run.err, "") << where;
            finished += run.out == closing_lines;
        } else {
            EXPECT_EQ(run.exit_status, 101) << where;
            EXPECT_EQ(run.out, "") << where;
            EXPECT_TRUE(run.err.starts_with("kromadot: fatal: ")) << where;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << where;
            out_of_memory += run.exit_status == 101;
        }
    }
    // The sweep must reach both ends, or it tested nothing.
    EXPECT_GT(out_of_memory, 0);
    EXPECT_GT(finished, 0);
#endif
}

}  // namespace
}  // namespace kromadot
