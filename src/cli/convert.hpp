// One conversion: load the picture, dither it, put its userdata text on the
// clipboard, with the steps overlapped where the picture allows.
//
// The decoder runs on a thread of its own. A picture it can hand over row by
// row (see row_feed.hpp) is dithered a band behind the decoding instead of
// after its last row, and on Linux its text goes to the clipboard helper as
// the result rows are done, so that the helper reads while the picture is
// still being decoded. Every other picture takes the steps one after
// another. The outcome is the same either way: the same text, the same
// messages, and a picture that fails to load leaves the clipboard as it was.
#pragma once

#include <string_view>

#include "cli/run.hpp"
#include "common/expected.hpp"
#include "common/types.hpp"
#include "imageinput/load_picture.hpp"

namespace kromadot {

// Takes the job with its palette and taps. A load failure comes back; every
// other failure is fatal.
Expected<void, LoadError> convert_picture(ConversionJob job, std::string_view path, DitherMethod method);

}  // namespace kromadot
