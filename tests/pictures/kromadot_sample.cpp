// Writes a sample picture for trying the tool out:
//   kromadot_sample <output.{png,ppm,pam,bmp,ff}> [width height]
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "picture_files.hpp"

// Draws the pattern at 96 x 64 or the given size, encodes it in memory by the path's extension,
// then opens the output, so an unknown extension leaves an existing file untouched. Exit status 2
// means bad arguments or extension, 1 a failed write.
int main(int argc, char** argv) {
    using kromadot::testing::parse_side;
    std::uint32_t width = 96;
    std::uint32_t height = 64;
    if ((argc != 2 && argc != 4) || (argc == 4 && (!parse_side(argv[2], width) || !parse_side(argv[3], height)))) {
        std::fputs("usage: kromadot_sample <output.{png,ppm,pam,bmp,ff}> [width height]\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    const auto dot = path.rfind('.');
    const std::string bytes = kromadot::testing::encode_by_extension(
        kromadot::testing::pattern_picture(width, height), dot == std::string::npos ? "" : path.substr(dot + 1));
    if (bytes.empty()) {
        std::fputs("kromadot_sample: unknown extension (use png, ppm, pam, bmp or ff)\n", stderr);
        return 2;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Covers a failed open and a failed write as well, since the stream keeps its error state
    // until here.
    if (!out.flush()) {
        std::fprintf(stderr, "kromadot_sample: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
