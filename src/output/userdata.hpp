// The userdata text and its way to the clipboard.
#pragma once

#include <string>

#include "common/types.hpp"

namespace kromadot {

// userdata("u8", W, H, "<two hex digits per pixel>") for the job's result raster.
std::string userdata_text(const ConversionJob& job);

// Builds the text and puts it on the clipboard; every failure is fatal.
void build_userdata(const ConversionJob& job);

}  // namespace kromadot
