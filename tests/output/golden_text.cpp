// Prints a golden row's worked-out text, for the scripts that run the
// Windows program and the packaged ones on the golden pictures
// (tests/output/golden/) and compare what they put on the clipboard.
//   kromadot_golden_text --list       the pictures' file names, one a line
//   kromadot_golden_text <file> [b]   the text for error diffusion, or Bayer
//                                     with b, without a line feed
#include <cstdio>
#include <cstring>

#include "golden_rows.hpp"

int main(int argc, char** argv) {
    using kromadot::testing::golden_rows;
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto& row : golden_rows) std::printf("%s\n", row.file);
        return 0;
    }
    const bool bayer = argc == 3 && std::strcmp(argv[2], "b") == 0;
    if (argc == 2 || bayer) {
        for (const auto& row : golden_rows) {
            if (std::strcmp(row.file, argv[1]) == 0) {
                std::fputs(bayer ? row.bayer : row.diffused, stdout);
                return 0;
            }
        }
        std::fprintf(stderr, "kromadot_golden_text: no golden row for %s\n", argv[1]);
        return 1;
    }
    std::fprintf(stderr, "usage: kromadot_golden_text --list | <file> [b]\n");
    return 2;
}
