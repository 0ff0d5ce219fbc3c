#include "imageinput/load_picture.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kromadot {

// Placeholder until the decoders land: opens the file and reports why not.
Expected<ConversionJob, LoadError> load_picture(ConversionJob job, std::string_view path) {
    job = ConversionJob{};
    std::FILE* f = std::fopen(std::string(path).c_str(), "rb");
    if (f == nullptr) {
        const int code = errno;
        return unexpected(LoadError{std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"});
    }
    std::fclose(f);
    return unexpected(LoadError{"The image format could not be determined"});
}

}  // namespace kromadot
