// One conversion: load the picture, dither it, put its userdata text on the
// clipboard, with the steps overlapped where the picture allows.
//
// The decoder runs on a thread of its own and hands the picture to a feed
// (see row_feed.hpp): a JPEG or PNG row by row as it is decoded, any other
// whole. The dithering follows the rows a band behind the decoder, and the
// text is written as the result rows are done and goes into the clipboard
// stream piece by piece (on Linux the helper reads while the picture is
// still being decoded). Without a second thread the load runs first, by the
// same route. The outcome is the same either way: the same text, the same
// messages, and a picture that fails to load leaves the clipboard as it was.
#pragma once

#include <optional>
#include <string_view>
#include <thread>

#include "cli/run.hpp"
#include "common/expected.hpp"
#include "common/types.hpp"
#include "imageinput/load_picture.hpp"
#include "imageinput/row_feed.hpp"

namespace kromadot {

// The decoder's side of a conversion. Whatever way a conversion ends, the
// decoder's thread is joined before the feed it writes to goes away: it is
// the last member, so it goes first.
struct Decoding {
    RowFeed feed;
    std::optional<Expected<void, LoadError>> loaded;  // set once the decoder has ended
    std::jthread thread;
};

// Loads the picture at `path` into `decoding.feed` and ends the feed, on a
// thread of its own; when no thread can be had, here, as decode_here does.
void start_decoding(Decoding& decoding, std::string_view path);

// The same load on this thread, to its end, before returning.
void decode_here(Decoding& decoding, std::string_view path);

// Takes the job with its palette and taps and the picture `decoding` feeds,
// dithers it and puts its text on the clipboard. A load failure comes back;
// every other failure is fatal, and a fatal end leaves the clipboard as it was.
Expected<void, LoadError> convert_fed_picture(ConversionJob job, Decoding& decoding, DitherMethod method);

// Both of the above for the picture at `path`, its decoder on a thread of its own.
Expected<void, LoadError> convert_picture(ConversionJob job, std::string_view path, DitherMethod method);

}  // namespace kromadot
