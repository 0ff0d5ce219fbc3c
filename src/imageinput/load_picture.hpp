// Loading the user's picture: open, pick the decoder by extension, decode
// within the memory allowance, convert to 8-bit RGB.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "common/types.hpp"
#include "imageinput/decoded_picture.hpp"
#include "imageinput/row_feed.hpp"

namespace kromadot {

// Why a picture could not be loaded; `text` is printed after "<path> : ".
struct LoadError {
    std::string text;
};

// Takes the job; on success hands it back with the source raster, width and
// height set. On failure the job is gone and only the error comes back.
// The whole load, on this thread.
Expected<ConversionJob, LoadError> load_picture(ConversionJob job, std::string_view path);

// The same load, its picture handed to `feed` (see row_feed.hpp): row by
// row as it is decoded where the format's decoder gives its rows in order,
// else whole once converted. The feed is not ended here.
Expected<void, LoadError> feed_picture(std::string_view path, RowFeed& feed);

// The steps of a load, exposed so they can be tested one at a time.

// Whether a backslash separates path components as well as a slash.
enum class PathStyle { posix, windows };
#if defined(_WIN32)
inline constexpr PathStyle native_path_style = PathStyle::windows;
#else
inline constexpr PathStyle native_path_style = PathStyle::posix;
#endif

// The extension of the path's last component: what follows its last dot,
// possibly empty. None for a name without a dot, a name whose only dot leads,
// and for "." and "..".
[[nodiscard]] std::optional<std::string_view> picture_extension(std::string_view path,
                                                                PathStyle style = native_path_style);

// The user's text for a decoder's failure; `format_name` is the format's
// name in messages ("Png", "Jpeg", ...).
[[nodiscard]] std::string decode_error_text(const DecodeError& error, std::string_view format_name);

// The decoded picture as 8-bit RGB. 16-bit samples become (c + 128) / 257;
// floats are clamped to 0..1, scaled by 255 and rounded half away from zero,
// a NaN giving 0. Alpha is ignored.
[[nodiscard]] RgbRaster convert_to_rgb8(const DecodedPicture& picture);

}  // namespace kromadot
