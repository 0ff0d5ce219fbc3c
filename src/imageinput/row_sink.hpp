// Where a decoder whose rows come out in order, top row first, hands them
// on while it decodes: a picture begins, then the first n rows are done.
// The decoder knows nothing of who takes them, nor of any thread or lock:
// it allocates the picture as usual, hands its bytes over when it begins,
// and from then on only writes rows through the pointer it got back and
// says how many are done. Whatever it then meets, failure included, it
// never frees memory the reader may still be reading.
#pragma once

#include <cstdint>

#include "imageinput/decoded_picture.hpp"

namespace kromadot {

struct RowSink {
    void* reader = nullptr;
    // Takes the bytes of an 8-bit RGB picture of width by height; the
    // memory stays where it is, and the decoder writes the rows on into it.
    void (*begin)(void* reader, std::uint32_t width, std::uint32_t height, Samples bytes) = nullptr;
    // The first `rows` rows are complete (nothing when no picture began).
    void (*rows_done)(void* reader, std::uint32_t rows) = nullptr;
};

// Decoder side. Hands the picture's bytes to the sink when there is one and
// the picture is 8-bit RGB, leaving `picture.samples` empty; returns where
// to write the rows either way.
inline std::uint8_t* begin_rows(const RowSink* sink, DecodedPicture& picture) {
    std::uint8_t* rows = picture.samples.data();
    if (sink != nullptr && picture.sample_format == SampleFormat::rgb8) {
        sink->begin(sink->reader, picture.width, picture.height, std::move(picture.samples));
    }
    return rows;
}

// The first `rows` rows are complete (nothing without a sink).
inline void rows_done(const RowSink* sink, std::uint32_t rows) {
    if (sink != nullptr) sink->rows_done(sink->reader, rows);
}

}  // namespace kromadot
