// A picture passed from its decoder on one thread to a reader on another
// while it is being decoded, top row first, so that the reader (the
// dithering) keeps pace with the decoder instead of waiting for its end.
//
// Every picture a conversion loads goes through a feed. Only 8-bit RGB
// pictures whose rows come out in order are fed row by row: JPEG, and PNG
// without interlacing, whose decoders hand them to the feed's row sink
// (row_sink.hpp); every other is handed over whole once it is decoded and
// converted (feed_whole). Once a picture has begun, the feed, and the
// reader who takes it from the feed, own its memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "common/types.hpp"
#include "imageinput/decoded_picture.hpp"
#include "imageinput/row_sink.hpp"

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

// Decoder side. The sink through which a decoder hands its rows to the
// feed as they are done; the feed must outlive it.
RowSink row_sink(RowFeed& feed);
// The whole picture at once, every row ready.
void feed_whole(RowFeed& feed, RgbRaster picture);
// No more rows will come: called once the decoder has returned, whatever it returned.
void end_feed(RowFeed& feed);

// Whether a picture has begun (through the sink, or whole).
bool feed_started(RowFeed& feed);

// Reader side. Waits until the picture is fed, and takes it: the raster
// whose rows wait_for_rows lets through one by one. None when the decoder
// ended without feeding it.
std::optional<RgbRaster> wait_for_picture(RowFeed& feed);
// Waits until the first `rows` rows are there (true) or the decoder has
// ended without them (false).
bool wait_for_rows(RowFeed& feed, std::uint32_t rows);

}  // namespace kromadot
