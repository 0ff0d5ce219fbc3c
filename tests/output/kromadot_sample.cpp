// Writes a sample picture for trying the tool out:
//   kromadot_sample <output.{png,ppm,pam,bmp,ff}> [width height]
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "picture_files.hpp"

namespace {

// Accepts only a whole decimal number from 1 to 16384: "64" passes, "64x" stops short of the end,
// and "-1" does not parse as unsigned.
bool parse_size(std::string_view text, std::uint32_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value > 0 && value <= 16384;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t width = 96;
    std::uint32_t height = 64;
    // Width and height come together or not at all; argc is tested first, so argv[2] and argv[3]
    // are read only when present.
    if ((argc != 2 && argc != 4) || (argc == 4 && (!parse_size(argv[2], width) || !parse_size(argv[3], height)))) {
        std::fputs("usage: kromadot_sample <output.{png,ppm,pam,bmp,ff}> [width height]\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    const auto dot = path.rfind('.');
    const std::string bytes = kromadot::testing::encode_by_extension(
        kromadot::testing::pattern_picture(width, height), dot == std::string::npos ? "" : path.substr(dot + 1));
    // Checked before the file is opened, so an unknown extension leaves an existing file
    // untouched.
    if (bytes.empty()) {
        std::fputs("kromadot_sample: unknown extension (use png, ppm, pam, bmp or ff)\n", stderr);
        return 2;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing brings out write errors that buffering still holds back; a failed open shows up
    // here too.
    if (!out.flush()) {
        std::fprintf(stderr, "kromadot_sample: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
