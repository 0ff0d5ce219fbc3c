// The userdata text, whole or in pieces as its rows become final.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/text_pieces.hpp"
#include "common/types.hpp"

namespace kromadot {

// userdata("u8", W, H, "<two hex digits per pixel>") for the job's result raster.
std::string userdata_text(const ConversionJob& job);

// The same text handed to `sink` in pieces of at most 64 KiB, and its length.
void write_userdata_text(const ConversionJob& job, const TextSink& sink);
std::size_t userdata_text_size(const ConversionJob& job);

// The same text written while the result raster is still being made, row
// by row as its rows become final (see RowFlow). Begun with the job's
// palette and size and `result`, the raster whose rows will be final in
// order (where the dithering makes them: result_rows_over_source, say):
// every check is made and nothing is written yet. Continued with
// each new count of final rows, the first call writing the opening too, and
// ended once every row is final. The raster's bytes must stay where they are
// until then; the rasters themselves may move. Pieces go to the sink until
// it refuses one.
struct UserdataWriter;
struct UserdataWriterDeleter {
    void operator()(UserdataWriter* writer) const;
};
using UserdataWriting = std::unique_ptr<UserdataWriter, UserdataWriterDeleter>;
[[nodiscard]] UserdataWriting begin_userdata(const ConversionJob& job, const RgbRaster& result);
void continue_userdata(UserdataWriter& writer, const TextSink& sink, std::uint32_t rows);
void end_userdata(UserdataWriter& writer, const TextSink& sink);
// The text's length as far as it is known before it is written (every
// group two digits, as with a palette of at most 256 colours); 0 otherwise.
std::size_t userdata_size_hint(const UserdataWriter& writer);

}  // namespace kromadot
