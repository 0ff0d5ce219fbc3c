// Decodes one picture with the decoder the tool would choose and nothing
// else: no conversion to RGB, no reduction, no text. The whole-run benchmark
// (bench/whole-run.sh) compares the tool against this floor for formats
// without a command-line decoder of their own library.
// Usage: decode_only <picture>
#include <cstdio>
#include <string>
#include <string_view>

#include "imageinput/byte_source.hpp"
#include "imageinput/decoders.hpp"
#include "imageinput/load_picture.hpp"
#include "imageinput/open_file.hpp"

int main(int argc, char** argv) {
    using namespace kromadot;
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_only <picture.{png,jpg,jpeg}>\n");
        return 2;
    }
    const std::string_view path = argv[1];
    const auto extension = picture_extension(path);
    DecodeFunction decode = nullptr;
    if (extension == "png") decode = decode_png;
    if (extension == "jpg" || extension == "jpeg") decode = decode_jpeg;
    if (decode == nullptr) {
        std::fprintf(stderr, "decode_only: only .png and .jpg pictures\n");
        return 2;
    }
    auto opened = open_for_reading(path);
    if (!opened) {
        std::fprintf(stderr, "decode_only: cannot open %s\n", argv[1]);
        return 1;
    }
    ByteSource source;
    source.file = opened->file;
    auto decoded = decode(source, Limits{});
    if (!decoded) {
        std::fprintf(stderr, "decode_only: %s\n", decode_error_text(decoded.error(), "").c_str());
        return 1;
    }
    std::printf("%ux%u\n", decoded->width, decoded->height);
    return 0;
}
