/*
 * Gives a test its own directory: the constructor claims a new name, write puts files below it,
 * and the destructor deletes the tree.
 */
#include "common/temp_dir.hpp"

#include <fstream>
#include <random>
#include <stdexcept>

namespace kromadot::testing {

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("kromadot-test-" + std::to_string(rd()));
        // False means the name is already taken, so the loop draws another number; other failures
        // throw.
        if (std::filesystem::create_directory(candidate)) {
            path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    // Passing an error_code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, std::string_view bytes) const {
    const auto file = path / name;
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file;
}

}  // namespace kromadot::testing
