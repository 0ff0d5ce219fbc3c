// Writes one of the benchmarks' pictures as a binary PPM, for the whole-run
// benchmark to encode as JPEG or PNG:
//   make_picture <photo_like|smooth|grainy> <width> <height> <output.ppm>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "bench_pictures.hpp"
#include "picture_files.hpp"

int main(int argc, char** argv) {
    using kromadot::testing::parse_side;
    using namespace kromadot::bench;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const auto kind = argc == 5 ? picture_kind_named(argv[1]) : std::nullopt;
    if (!kind || !parse_side(argv[2], width) || !parse_side(argv[3], height)) {
        std::fputs("usage: make_picture <photo_like|smooth|grainy> <width> <height> <output.ppm>\n", stderr);
        return 2;
    }
    const kromadot::RgbRaster picture = bench_picture(*kind, width, height);
    const std::string file = kromadot::testing::encode_ppm({width, height, {picture.bytes.begin(), picture.bytes.end()}});
    std::ofstream out(argv[4], std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "make_picture: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
