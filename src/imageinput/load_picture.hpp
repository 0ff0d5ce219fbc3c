// Loading the user's picture: open, pick the decoder by extension, decode
// within the memory allowance, convert to 8-bit RGB.
#pragma once

#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "common/types.hpp"

namespace kromadot {

// Why a picture could not be loaded; `text` is printed after "<path> : ".
struct LoadError {
    std::string text;
};

// Takes the job; on success hands it back with the source raster, width and
// height set. On failure the job is gone and only the error comes back.
Expected<ConversionJob, LoadError> load_picture(ConversionJob job, std::string_view path);

}  // namespace kromadot
