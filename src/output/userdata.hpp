// The userdata text and its way to the clipboard.
#pragma once

#include <cstddef>
#include <string>

#include "common/text_pieces.hpp"
#include "common/types.hpp"

namespace kromadot {

// userdata("u8", W, H, "<two hex digits per pixel>") for the job's result raster.
std::string userdata_text(const ConversionJob& job);

// The same text handed to `sink` in pieces of at most 64 KiB, and its length.
void write_userdata_text(const ConversionJob& job, const TextSink& sink);
std::size_t userdata_text_size(const ConversionJob& job);

// Builds the text and puts it on the clipboard; every failure is fatal. The
// job is taken over so that its memory can go as soon as the text no longer
// needs it.
void build_userdata(ConversionJob job);

}  // namespace kromadot
