// One conversion, from the decoder's feed to the clipboard, with and without
// a thread for the decoder. A stand-in clipboard helper (a shell script on a
// private PATH) keeps what it reads and notes whether its input ended.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "cli/convert.hpp"
#include "common/temp_dir.hpp"
#include "imageinput/decoded_picture.hpp"
#include "output/userdata.hpp"
#include "picture_files.hpp"
#include "reduce/dithering.hpp"
#include "reduce/palette_search.hpp"
#include "reduce/reduce.hpp"
#include "settings/settings.hpp"

namespace kromadot {
namespace {

using testing::TempDir;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// An xclip stand-in: its input goes to xclip.input, and xclip.took appears
// once that input has ended. DISPLAY names no server, so nobody is asked
// who owns the clipboard.
struct StandInClipboard {
    TempDir dir;
    StandInClipboard() {
        const std::string base = (dir.path / "xclip").string();
        const auto path = dir.write("xclip", "#!/bin/sh\nPATH=/usr/bin:/bin\ncat > '" + base + ".input'\necho took > '" +
                                                 base + ".took'\n");
        ::chmod(path.c_str(), 0755);
        ::setenv("PATH", dir.path.c_str(), 1);
        ::setenv("DISPLAY", "stand-in", 1);
        ::unsetenv("WAYLAND_DISPLAY");
    }
    std::string text() const { return read_file(dir.path / "xclip.input"); }
    bool took() const { return std::filesystem::exists(dir.path / "xclip.took"); }
};

// Sets the process's environment for the stand-in, and puts it back.
struct SavedEnvironment {
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
    ~SavedEnvironment() {
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("DISPLAY", display.c_str(), 1);
    }
};

// The text of the plain route: the whole picture loaded, then dithered on
// one thread.
std::string library_text(const std::string& path, DitherMethod method) {
    auto loaded = load_picture(new_conversion_job(), path);
    if (!loaded) return "load failed: " + loaded.error().text;
    return userdata_text(method == DitherMethod::ordered
                             ? bayer_dither(std::move(*loaded))
                             : diffuse_error_using(std::move(*loaded), best_instruction_set(), SourceRaster::keep, {}, 1));
}

// The tool asks for a thread; without one (or for the benchmark's
// comparison) the load runs first. Either way the text is the same, and a
// JPEG or PNG reaches the feed by the same route, row by row: one cut in
// half is in the feed, short of its last row, when its decoder gives up.
// The larger picture is dithered on two threads as well, following the
// decoder; cut in half, it fails as the small one does.
TEST(Conversion, WithOrWithoutADecoderThreadThePlainRoutesText) {
    const SavedEnvironment saved;
    TempDir pictures;
    for (const auto& [extension, picture] :
         {std::pair{"png", testing::pattern_picture(64, 48)}, std::pair{"jpg", testing::pattern_picture(64, 48)},
          std::pair{"png", testing::pattern_picture(640, 420)}, std::pair{"jpg", testing::pattern_picture(640, 420)}}) {
        SCOPED_TRACE(std::to_string(picture.width) + "x" + std::to_string(picture.height));
        const std::string file = testing::encode_by_extension(picture, extension);
        const std::string whole = pictures.write(std::string("whole.") + extension, file).string();
        const std::string half =
            pictures.write(std::string("half.") + extension, file.substr(0, file.size() / 2)).string();
        for (const bool own_thread : {true, false}) {
            SCOPED_TRACE(std::string(extension) + (own_thread ? ", own thread" : ", no thread"));
            const auto start = [own_thread](Decoding& decoding, const std::string& path) {
                if (own_thread) {
                    start_decoding(decoding, path);
                } else {
                    decode_here(decoding, path);
                }
            };
            // The whole conversion of `path` by this route.
            const auto convert = [&start](const std::string& path, DitherMethod method) {
                Decoding decoding;
                start(decoding, path);
                return convert_fed_picture(new_conversion_job(), decoding, method);
            };
            {
                Decoding decoding;
                start(decoding, half);
                const std::optional<RgbRaster> fed = wait_for_picture(decoding.feed);
                ASSERT_TRUE(fed.has_value()) << "the picture never reached the feed";
                EXPECT_FALSE(wait_for_rows(decoding.feed, fed->height));
                decoding.thread = {};  // joins
                ASSERT_TRUE(decoding.loaded.has_value());
                EXPECT_FALSE(*decoding.loaded);
            }
            for (const DitherMethod method : {DitherMethod::error_diffusion, DitherMethod::ordered}) {
                const StandInClipboard clipboard;
                const auto converted = convert(whole, method);
                ASSERT_TRUE(converted) << converted.error().text;
                EXPECT_EQ(clipboard.text(), library_text(whole, method));
                EXPECT_FALSE(convert(half, method));
            }
        }
    }
}

// A decoder that reports success short of its last row would leave rows
// undithered in the text: that ends the run, and the clipboard keeps what
// it had.
TEST(ConversionDeathTest, RowsShortOfTheHeightAreFatal) {
    const SavedEnvironment saved;
    const StandInClipboard clipboard;
    for (const DitherMethod method : {DitherMethod::error_diffusion, DitherMethod::ordered}) {
        EXPECT_EXIT(
            {
                Decoding decoding;
                decoding.thread = std::jthread([&decoding] {
                    DecodedPicture picture = make_picture(16, 8, SampleFormat::rgb8);
                    const RowSink sink = row_sink(decoding.feed);
                    static_cast<void>(begin_rows(&sink, picture));
                    rows_done(&sink, 5);
                    decoding.loaded.emplace();  // success, 3 rows short
                    end_feed(decoding.feed);
                });
                static_cast<void>(convert_fed_picture(new_conversion_job(), decoding, method));
                std::exit(0);
            },
            ::testing::ExitedWithCode(101), "^kromadot: fatal: [^\n]*not every row[^\n]*\n$");
        EXPECT_FALSE(clipboard.took());
    }
}

}  // namespace
}  // namespace kromadot
