// Writes every hostile picture into a folder, and a list "file<TAB>expected
// outcome<TAB>what it does wrong" to its standard output, for the
// measurement script.
#include <cstdio>
#include <filesystem>

#include "hardening/hostile_pictures.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_hostile_pictures <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const auto& c : kromadot::hostile::hostile_cases()) {
        kromadot::hostile::write_hostile(c, folder / c.file_name);
        std::printf("%s\t%s\t%s\n", c.file_name.c_str(), c.expected.c_str(), c.name.c_str());
    }
    return 0;
}
