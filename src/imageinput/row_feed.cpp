/*
 * Passes a picture between two threads, with one mutex guarding the bookkeeping. The reader takes
 * the raster once, then waits for row counts. Pixels are written and read outside the lock, so a
 * row may be read only after wait_for_rows returned true for it.
 */
#include "imageinput/row_feed.hpp"

#include <utility>

namespace kromadot {

namespace {

void begin_fed(void* reader, std::uint32_t width, std::uint32_t height, Samples bytes) {
    RowFeed* const feed = static_cast<RowFeed*>(reader);
    {
        const std::lock_guard hold(feed->lock);
        feed->width = width;
        feed->height = height;
        feed->bytes = std::move(bytes);  // the memory itself stays where it is
        feed->started = true;
    }
    feed->changed.notify_all();
}

void rows_fed(void* reader, std::uint32_t rows) {
    RowFeed* const feed = static_cast<RowFeed*>(reader);
    bool wake = false;
    {
        const std::lock_guard hold(feed->lock);
        // begin_rows skips `begin` for formats other than rgb8, yet rows_done still calls here.
        if (!feed->started) return;
        feed->rows_ready = rows;
        // With 16 wanted, rows 1 to 15 stay silent and 16 notifies.
        wake = rows >= feed->rows_wanted;
    }
    // A wake-up per row would cost the reader more than waiting for a band.
    if (wake) feed->changed.notify_all();
}

}  // namespace

RowSink row_sink(RowFeed& feed) { return RowSink{&feed, begin_fed, rows_fed}; }

void feed_whole(RowFeed& feed, RgbRaster picture) {
    {
        const std::lock_guard hold(feed.lock);
        feed.width = picture.width;
        feed.height = picture.height;
        feed.bytes = std::move(picture.bytes);
        feed.rows_ready = picture.height;
        feed.started = true;
    }
    feed.changed.notify_all();
}

void end_feed(RowFeed& feed) {
    {
        const std::lock_guard hold(feed.lock);
        feed.ended = true;
    }
    feed.changed.notify_all();
}

bool feed_started(RowFeed& feed) {
    const std::lock_guard hold(feed.lock);
    return feed.started;
}

std::optional<RgbRaster> wait_for_picture(RowFeed& feed) {
    std::unique_lock hold(feed.lock);
    feed.changed.wait(hold, [&] { return feed.started || feed.ended; });
    // A picture both started and ended before the reader arrives is still delivered.
    if (!feed.started) return std::nullopt;
    return RgbRaster{feed.width, feed.height, std::move(feed.bytes)};
}

bool wait_for_rows(RowFeed& feed, std::uint32_t rows) {
    std::unique_lock hold(feed.lock);
    // Set under the lock rows_fed takes, so no wake-up is missed between check and wait.
    feed.rows_wanted = rows;
    feed.changed.wait(hold, [&] { return feed.rows_ready >= rows || feed.ended; });
    // Ended at 10 rows, a wait for 16 gives false, for 10 true.
    return feed.rows_ready >= rows;
}

}  // namespace kromadot
