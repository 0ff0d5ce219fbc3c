#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kromadot::testing {

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes away.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path path;

    // Writes `bytes` to a file of that name inside the directory; returns its path.
    std::filesystem::path write(const std::string& name, std::string_view bytes) const;
};

}  // namespace kromadot::testing
