// Golden rows (golden_rows.hpp): tiny pictures with their userdata texts
// worked out by hand. Unlike the other end-to-end tests, nothing here
// computes the expected text with the code under test, so a fault shared by
// the library and the program (a palette entry, a tie rule, an edge of the
// error diffusion, a threshold) cannot hide.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "desktop.hpp"
#include "golden_rows.hpp"
#include "imageinput/load_picture.hpp"
#include "output/userdata.hpp"
#include "reduce/reduce.hpp"
#include "settings/settings.hpp"

namespace kromadot::testing {

// A row in GoogleTest's messages: its picture's name.
void PrintTo(const GoldenRow& row, std::ostream* os) { *os << row.file; }

}  // namespace kromadot::testing

namespace kromadot {
namespace {

using testing::ProcessOptions;
using testing::run_kromadot;
using testing::GoldenRow;
using testing::golden_rows;

std::string golden_path(const GoldenRow& row) { return std::string(KROMADOT_GOLDEN_DIR "/") + row.file; }

class GoldenRows : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(GoldenRows, LibraryStepsGiveTheWorkedOutText) {
    const GoldenRow& row = GetParam();
    for (const bool bayer : {false, true}) {
        auto loaded = load_picture(new_conversion_job(), golden_path(row));
        ASSERT_TRUE(loaded) << loaded.error().text;
        const ConversionJob job = bayer ? bayer_dither(std::move(*loaded)) : diffuse_error(std::move(*loaded));
        EXPECT_EQ(userdata_text(job), bayer ? row.bayer : row.diffused) << (bayer ? "Bayer" : "error diffusion");
    }
}

TEST_P(GoldenRows, ProgramPutsTheWorkedOutTextOnTheClipboard) {
    const GoldenRow& row = GetParam();
    testing::PrivateXServer server;
    ProcessOptions options;
    options.set_env["DISPLAY"] = server.display;
    options.unset_env = {"WAYLAND_DISPLAY"};
    const std::string path = golden_path(row);
    for (const std::vector<std::string>& args : {std::vector<std::string>{path}, {path, "b"}}) {
        const auto run = run_kromadot(args, options);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, "userdata has been copied to the clipboard.\nprocess done!\n");
        const auto pasted = testing::read_clipboard(server.display);
        EXPECT_EQ(pasted.exit_status, 0) << pasted.err;
        EXPECT_EQ(pasted.out, args.size() == 2 ? row.bayer : row.diffused) << ::testing::PrintToString(args);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, GoldenRows, ::testing::ValuesIn(golden_rows), [](const auto& picture) {
    std::string name = picture.param.file;
    return name.substr(0, name.find('.'));
});

}  // namespace
}  // namespace kromadot
