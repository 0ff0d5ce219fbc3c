// Writes one of the benchmarks' pictures as a binary PPM, for the whole-run
// benchmark to encode as JPEG or PNG:
//   make_picture <photo_like|smooth|grainy> <width> <height> <output.ppm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "bench_pictures.hpp"

namespace {

// The whole text has to be a number: from_chars stops at the first character it cannot use, so
// "4000x" fails. With both sides at 16384, the raster takes 805306368 bytes.
bool parse_size(std::string_view text, std::uint32_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value > 0 && value <= 16384;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kromadot::bench;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // A wrong argument count gives no kind, and the || below then stops before argv[2] and argv[3]
    // are read.
    const auto kind = argc == 5 ? picture_kind_named(argv[1]) : std::nullopt;
    if (!kind || !parse_size(argv[2], width) || !parse_size(argv[3], height)) {
        std::fputs("usage: make_picture <photo_like|smooth|grainy> <width> <height> <output.ppm>\n", stderr);
        return 2;
    }
    const kromadot::RgbRaster picture = bench_picture(*kind, width, height);
    std::ofstream out(argv[4], std::ios::binary);
    // Exactly one newline may follow 255: the samples start at the next byte.
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(picture.bytes.data()), static_cast<std::streamsize>(picture.bytes.size()));
    // A failed open or write leaves the stream failed, so this one check covers them all.
    if (!out.flush()) {
        std::fprintf(stderr, "make_picture: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
