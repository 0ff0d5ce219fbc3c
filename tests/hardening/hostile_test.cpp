// Hostile picture files through the whole load: each must end in its
// expected error text, or in the picture it really holds, and never crash.
// How long each takes and how much memory it needs is measured by
// scripts/measure-hostile.sh, not here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/temp_dir.hpp"
#include "hardening/hostile_pictures.hpp"
#include "imageinput/load_picture.hpp"

namespace kromadot {
namespace {

using testing::TempDir;

ConversionJob fresh_job() {
    ConversionJob job;
    job.palette = {{0, 0, 0}, {255, 255, 255}};
    job.taps = {{1, 0, 0.5}, {0, 1, 0.5}};
    return job;
}

std::string outcome_of_load(const std::filesystem::path& path) {
    auto result = load_picture(fresh_job(), path.string());
    if (!result) return result.error().text;
    if (result->source.bytes.size() != std::size_t{result->width} * result->height * 3) {
        return "loaded, but the raster does not match the size";
    }
    return hostile::loaded(result->width, result->height);
}

TEST(HostilePictures, EachEndsInItsExpectedOutcome) {
    TempDir dir;
    for (const hostile::HostileCase& c : hostile::hostile_cases()) {
        SCOPED_TRACE(c.name + " (" + c.file_name + ")");
        const auto path = dir.path / c.file_name;
        hostile::write_hostile(c, path);
        EXPECT_EQ(outcome_of_load(path), c.expected);
        std::filesystem::remove(path);
    }
}

TEST(HostilePictures, PathsThatAreNotReadableFiles) {
    TempDir dir;
    std::filesystem::create_directory(dir.path / "folder.png");
    const auto file = dir.write("file.png", "not a directory");
    struct Case {
        std::filesystem::path path;
        std::string expected;
    };
    const Case cases[] = {
        {dir.path / "folder.png", "Is a directory (os error 21)"},
        {dir.path / "folder.png" / "", "Is a directory (os error 21)"},
        {file / "inside.png", "Not a directory (os error 20)"},
        {dir.path / "missing.bmp", "No such file or directory (os error 2)"},
        {dir.path / (std::string(300, 'x') + ".png"), "File name too long (os error 36)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(outcome_of_load(c.path), c.expected);
    }
}

TEST(HostilePictures, AFileWithoutReadPermission) {
    // The superuser reads any file whatever its mode, so there is nothing to
    // see when the tests run as root.
    if (geteuid() == 0) GTEST_SKIP() << "running as root: mode 000 does not stop reading";
    TempDir dir;
    const auto path = dir.write("locked.png", "whatever");
    std::filesystem::permissions(path, std::filesystem::perms::none);
    EXPECT_EQ(outcome_of_load(path), "Permission denied (os error 13)");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace kromadot
