// Hostile picture files through the whole load: each must end in its
// expected error text, or in the picture it really holds, and never crash.
// How long each takes and how much memory it needs is measured by
// scripts/measure-hostile.sh, not here.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/skips.hpp"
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

// Building the table takes a moment; the tests share one.
const std::vector<hostile::HostileCase>& all_cases() {
    static const std::vector<hostile::HostileCase> cases = hostile::hostile_cases();
    return cases;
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
    for (const hostile::HostileCase& c : all_cases()) {
        SCOPED_TRACE(c.name + " (" + c.file_name + ")");
        const auto path = dir.path / c.file_name;
        hostile::write_hostile(c, path);
        EXPECT_EQ(outcome_of_load(path), c.expected);
        std::filesystem::remove(path);
    }
}

// A decoder added to the list of formats comes with its hostile files: the
// empty file and at least one more (a bare signature, a cut header...).
TEST(HostilePictures, EveryDecoderHasItsCases) {
    std::map<std::string, std::string> format_of;  // extension -> format
#define KROMADOT_EXTENSION(format, extension, name, decode, feed) format_of[extension] = #format;
#include "imageinput/formats.inc"
    std::map<std::string, int> cases_of;
    for (const hostile::HostileCase& c : all_cases()) {
        const std::string extension = std::filesystem::path(c.file_name).extension().string();
        const auto found = format_of.find(extension.empty() ? extension : extension.substr(1));
        if (found != format_of.end()) ++cases_of[found->second];
    }
#define KROMADOT_DECODER(format, kind) \
    EXPECT_GE(cases_of[#format], 2) << #format " needs its hostile files in hostile_pictures.cpp";
#include "imageinput/formats.inc"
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

// What loading the file gives to a user without privileges. The superuser
// reads any file whatever its mode, so as root the load runs in a child
// process that has become nobody first. Empty when the child cannot drop its
// privileges (the reason in `refusal`).
std::string outcome_without_privileges(const std::filesystem::path& path, std::string& refusal) {
    if (geteuid() != 0) return outcome_of_load(path);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (child == 0) {
        close(pipe_ends[0]);
        const passwd* nobody = getpwnam("nobody");
        std::string report;
        if (nobody == nullptr) {
            report = "!there is no user nobody";
        } else if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
            report = "!cannot become nobody: " + std::string(std::strerror(errno));
        } else {
            report = outcome_of_load(path);
        }
        for (std::size_t at = 0; at < report.size();) {
            const ssize_t n = write(pipe_ends[1], report.data() + at, report.size() - at);
            if (n <= 0) _exit(1);
            at += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(pipe_ends[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        report.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended with status " + std::to_string(status);
    if (report.starts_with('!')) {
        refusal = report.substr(1);
        return {};
    }
    return report;
}

TEST(HostilePictures, AFileWithoutReadPermission) {
    TempDir dir;
    // The folder open to everyone, so that only the file's own mode stops
    // the reading; a readable file beside it shows that it does.
    std::filesystem::permissions(dir.path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
    const auto open = dir.write("open.png", "whatever");
    std::filesystem::permissions(open, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    const auto path = dir.write("locked.png", "whatever");
    std::filesystem::permissions(path, std::filesystem::perms::none);
    std::string refusal;
    const std::string readable = outcome_without_privileges(open, refusal);
    if (!refusal.empty()) KROMADOT_SKIP_FOR_THE_MACHINE("running as root, " << refusal);
    EXPECT_EQ(readable, outcome_of_load(open));
    EXPECT_EQ(outcome_without_privileges(path, refusal), "Permission denied (os error 13)");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace kromadot
