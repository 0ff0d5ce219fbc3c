// Writes seed inputs for every fuzz target into <dir>/<target>/, generated
// from our own settings texts and test fixtures (nothing third-party).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "settings/settings.hpp"

namespace {

void write_seed(const std::filesystem::path& dir, const std::string& target, const std::string& name,
                std::string_view bytes) {
    const auto folder = dir / target;
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <dir>\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    write_seed(dir, "fuzz_settings", "palette", kromadot::builtin_palette_text);
    write_seed(dir, "fuzz_settings", "kernel", kromadot::builtin_kernel_text);
    write_seed(dir, "fuzz_settings", "mixed", "name = \"x\"\npalette = [[1, 2, 3, 4], [5, 6]]\n[t]\nk = 1.5e3");
    return 0;
}
