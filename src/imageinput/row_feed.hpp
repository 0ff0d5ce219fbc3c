// A picture passed from its decoder on one thread to a reader on another
// while it is being decoded, top row first, so that the reader (the
// dithering) keeps pace with the decoder instead of waiting for its end.
//
// Every picture a conversion loads goes through a feed. Only 8-bit RGB
// pictures whose rows come out in order are fed row by row: JPEG, and PNG
// without interlacing; every other is handed over whole once it is decoded
// and converted (feed_whole). The decoder allocates the picture as usual and
// hands its bytes to the feed (start_feed); from then on the feed, and the
// reader who takes them from it, own that memory, and the decoder only
// writes rows through the pointer it got back and says how many are done
// (feed_rows). Whatever the decoder then meets, failure included, it never
// frees memory the reader is still reading.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "common/types.hpp"
#include "imageinput/decoded_picture.hpp"

namespace kromadot {

struct RowFeed {
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;  // `bytes`, `width` and `height` are set
    bool ended = false;    // no more rows will come
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rows_ready = 0;   // complete rows, from the top
    std::uint32_t rows_wanted = 0;  // what the reader waits for: no wake-up before
    Samples bytes;                  // the picture's bytes, until the reader takes them
};

// Decoder side. Hands the picture's bytes to the feed when there is one and
// the picture is 8-bit RGB, leaving `picture.samples` empty; returns where
// to write the rows either way.
std::uint8_t* start_feed(RowFeed* feed, DecodedPicture& picture);
// The first `rows` rows are complete (nothing when the picture is not fed).
void feed_rows(RowFeed* feed, std::uint32_t rows);
// The whole picture at once, every row ready.
void feed_whole(RowFeed& feed, RgbRaster picture);
// No more rows will come: called once the decoder has returned, whatever it returned.
void end_feed(RowFeed& feed);

// Whether start_feed has taken a picture.
bool feed_started(RowFeed& feed);

// Reader side. Waits until the picture is fed, and takes it: the raster
// whose rows wait_for_rows lets through one by one. None when the decoder
// ended without feeding it.
std::optional<RgbRaster> wait_for_picture(RowFeed& feed);
// Waits until the first `rows` rows are there (true) or the decoder has
// ended without them (false).
bool wait_for_rows(RowFeed& feed, std::uint32_t rows);

}  // namespace kromadot
