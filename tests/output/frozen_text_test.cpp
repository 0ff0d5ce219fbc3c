// Frozen texts: one picture large enough for everything the small golden
// rows never reach (full band steps, a chain of bands on several threads,
// the text written in vector blocks, the decoder's rows handed over while the
// dithering runs), with its texts in both modes made by the plain reference
// methods in the tests and pinned by their hashes. The library on every
// thread count and the program on the clipboard must give exactly them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "desktop.hpp"
#include "output/userdata.hpp"
#include "pictures/picture_files.hpp"
#include "reduce/dithering.hpp"
#include "reduce/instruction_sets.hpp"
#include "reduce/reference_reduce.hpp"
#include "settings/settings.hpp"

namespace kromadot {
namespace {

constexpr std::uint32_t frozen_width = 640;
constexpr std::uint32_t frozen_height = 480;

// Gradients, hard edges and noise from a fixed generator: every palette
// entry is reached and the error diffusion has work everywhere.
RgbRaster frozen_picture() {
    RgbRaster picture;
    picture.width = frozen_width;
    picture.height = frozen_height;
    picture.bytes.reserve(std::size_t{frozen_width} * frozen_height * 3);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < frozen_height; ++y) {
        for (std::uint32_t x = 0; x < frozen_width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const std::uint32_t grain = (noise >> 16) & 31;
            const bool block = ((x / 80) + (y / 60)) % 2 == 0;
            picture.bytes.push_back(static_cast<std::uint8_t>(block ? (x * 255 / (frozen_width - 1)) : 230 - grain));
            picture.bytes.push_back(static_cast<std::uint8_t>((y * 255 / (frozen_height - 1) + grain) & 255));
            picture.bytes.push_back(static_cast<std::uint8_t>(((x ^ y) & 0x7F) + (block ? 0 : 100)));
        }
    }
    return picture;
}

ConversionJob frozen_job() {
    ConversionJob job = new_conversion_job();
    job.width = frozen_width;
    job.height = frozen_height;
    job.source = frozen_picture();
    return job;
}

// The text the plain way: each result pixel's first equal palette entry.
std::string reference_text(const RgbRaster& result, const std::vector<PaletteColor>& palette) {
    static const char hex[] = "0123456789abcdef";
    std::string text = "userdata(\"u8\", " + std::to_string(result.width) + ", " + std::to_string(result.height) + ", \"";
    for (std::size_t at = 0; at < result.bytes.size(); at += 3) {
        std::size_t index = 0;
        while (palette.at(index).r != result.bytes[at] || palette[index].g != result.bytes[at + 1] ||
               palette[index].b != result.bytes[at + 2]) {
            ++index;
        }
        text += hex[index >> 4];
        text += hex[index & 15];
    }
    return text + "\")";
}

// FNV-1a, 64 bits: enough to pin a text.
std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    return hash;
}

struct Frozen {
    bool bayer;
    std::uint64_t hash;
};
const Frozen frozen[] = {{false, 0x21c0b0410aadd24du}, {true, 0x1ca4bafdf9574471u}};

TEST(FrozenText, ThePlainMethodsGiveTheFrozenTexts) {
    const ConversionJob job = frozen_job();
    for (const Frozen& f : frozen) {
        const std::string text = reference_text(f.bayer ? reference::bayer(job) : reference::diffuse(job), job.palette);
        EXPECT_EQ(text.size(), 2 * std::size_t{frozen_width} * frozen_height + 28);
        EXPECT_EQ(fnv1a(text), f.hash) << std::hex << fnv1a(text) << (f.bayer ? " Bayer" : " error diffusion");
    }
}

TEST(FrozenText, TheLibraryGivesThemOnEveryThreadCount) {
    for (const InstructionSet instruction_set : {InstructionSet::portable, InstructionSet::sse2, InstructionSet::avx2,
                                                 InstructionSet::avx512}) {
        if (!instruction_set_available(instruction_set)) continue;
        for (const std::uint32_t threads : {threads_by_size, 1u, 2u, 3u, 8u}) {
            if (instruction_set == InstructionSet::portable && threads > 1) continue;  // one thread only
            for (const Frozen& f : frozen) {
                const ConversionJob job =
                    f.bayer ? bayer_dither_using(frozen_job(), instruction_set, SourceRaster::overwrite, {}, threads)
                            : diffuse_error_using(frozen_job(), instruction_set, SourceRaster::overwrite, {}, threads);
                EXPECT_EQ(fnv1a(userdata_text(job)), f.hash)
                    << "instruction set " << static_cast<int>(instruction_set) << ", " << threads << " threads"
                    << (f.bayer ? ", Bayer" : "");
            }
        }
    }
}

// The program reads the picture on the decoder's thread, dithers on as many
// threads as the machine gives it and writes the text as rows are final.
TEST(FrozenText, TheProgramPutsThemOnTheClipboard) {
    const RgbRaster picture = frozen_picture();
    testing::TempDir dir;
    const auto path = dir.write(
        "frozen.ppm", testing::encode_ppm({frozen_width, frozen_height, {picture.bytes.begin(), picture.bytes.end()}}));
    testing::PrivateXServer server;
    testing::ProcessOptions options;
    options.set_env["DISPLAY"] = server.display;
    options.unset_env = {"WAYLAND_DISPLAY"};
    for (const Frozen& f : frozen) {
        std::vector<std::string> args{path.string()};
        if (f.bayer) args.emplace_back("b");
        const auto run = testing::run_kromadot(args, options);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        const auto pasted = testing::read_clipboard(server.display);
        EXPECT_EQ(fnv1a(pasted.out), f.hash) << (f.bayer ? "Bayer" : "error diffusion");
    }
}

}  // namespace
}  // namespace kromadot
