// GIF through giflib, read straight from the source.
//
// Gives the first frame as a viewer shows it: drawn at its place on the
// logical screen, as RGBA8. Screen areas the frame does not cover store no
// colour and stay transparent black. Pixels of the frame's transparent
// colour (from the graphic control extension before it) keep the colour of
// their table entry with alpha 0, so a transparent white background stays
// white; indices beyond the colour table have no colour and stay transparent
// black. Interlaced frames are put back in row order. When the first frame
// reaches beyond the logical screen the screen is enlarged to hold it, as
// browsers do. Later frames are never read.
//
// Refused: a file without an image, a frame with no colour table at all,
// an LZW minimum code size above 8, damaged LZW data and files cut short.
// Limits: the screen must fit the allowance; giflib itself only keeps one
// row and the colour tables.
#include <gif_lib.h>

#include <algorithm>
#include <optional>

#include "imageinput/decoders.hpp"

namespace kromadot {

namespace {

struct GifInput {
    ByteSource* source = nullptr;
    std::optional<DecodeError> failure;  // an operating-system read error
    bool ran_out = false;                // a read went past the end
};

int read_gif(GifFileType* gif, GifByteType* into, int length) {
    auto* input = static_cast<GifInput*>(gif->UserData);
    if (length <= 0) return 0;
    auto n = read_some(*input->source, into, static_cast<std::size_t>(length));
    if (!n) {
        input->failure = std::move(n).error();
        return 0;
    }
    if (*n < static_cast<std::size_t>(length)) input->ran_out = true;
    return static_cast<int>(*n);
}

DecodeError gif_failure(int code, const GifInput& input) {
    if (input.failure) return *input.failure;
    // giflib reports some reads past the end as damage ("no screen
    // descriptor"); the file is cut short all the same.
    if (input.ran_out) return truncated_error();
    switch (code) {
        // Every read giflib finds short has run out above; the one other
        // place it gives this code is an image whose LZW minimum code size
        // is above 8, which the format does not allow.
        case D_GIF_ERR_READ_FAILED: return format_error("LZW minimum code size above 8");
        case D_GIF_ERR_EOF_TOO_SOON: return truncated_error();
        case D_GIF_ERR_NOT_ENOUGH_MEM: return memory_limit_error();
        default: {
            const char* text = GifErrorString(code);
            return format_error(text != nullptr ? text : "error " + std::to_string(code));
        }
    }
}

struct CloseOnExit {
    GifFileType* gif;
    ~CloseOnExit() {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

// Graphic control extension: its transparent colour, if any.
int transparent_index(const GifByteType* block) {
    GraphicsControlBlock control{};
    if (block[0] != 4 || DGifExtensionToGCB(block[0], block + 1, &control) != GIF_OK) return NO_TRANSPARENT_COLOR;
    return control.TransparentColor;
}

// Reads records up to the first image descriptor, remembering the
// transparent colour that applies to it.
DecodeResult<int> find_first_image(GifFileType* gif, const GifInput& input) {
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) != GIF_OK) return unexpected(gif_failure(gif->Error, input));
        switch (record) {
            case IMAGE_DESC_RECORD_TYPE:
                if (DGifGetImageDesc(gif) != GIF_OK) return unexpected(gif_failure(gif->Error, input));
                return transparent;
            case EXTENSION_RECORD_TYPE: {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif, &code, &block) != GIF_OK) return unexpected(gif_failure(gif->Error, input));
                if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) transparent = transparent_index(block);
                while (block != nullptr) {
                    if (DGifGetExtensionNext(gif, &block) != GIF_OK) {
                        return unexpected(gif_failure(gif->Error, input));
                    }
                }
                break;
            }
            case TERMINATE_RECORD_TYPE: return unexpected(format_error("the file holds no image"));
            default: return unexpected(format_error("unknown record type"));
        }
    }
}

// Rows of an interlaced frame arrive in four passes.
constexpr int pass_start[4] = {0, 4, 2, 1};
constexpr int pass_step[4] = {8, 8, 4, 2};

}  // namespace

DecodeResult<DecodedPicture> decode_gif(ByteSource& source, const Limits& limits) {
    GifInput input;
    input.source = &source;
    int open_error = 0;
    GifFileType* gif = DGifOpen(&input, read_gif, &open_error);
    if (gif == nullptr) return unexpected(gif_failure(open_error, input));
    const CloseOnExit close{gif};

    auto transparent = find_first_image(gif, input);
    if (!transparent) return pass_on(transparent);

    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colors == nullptr) return unexpected(format_error("no colour table for the first frame"));
    if (frame.Left < 0 || frame.Top < 0 || frame.Width < 0 || frame.Height < 0) {
        return unexpected(format_error("invalid frame position"));
    }
    const auto left = static_cast<std::uint32_t>(frame.Left);
    const auto top = static_cast<std::uint32_t>(frame.Top);
    const auto frame_width = static_cast<std::uint32_t>(frame.Width);
    const auto frame_height = static_cast<std::uint32_t>(frame.Height);
    const std::uint32_t width = std::max(static_cast<std::uint32_t>(std::max(gif->SWidth, 0)), left + frame_width);
    const std::uint32_t height = std::max(static_cast<std::uint32_t>(std::max(gif->SHeight, 0)), top + frame_height);

    // An empty canvas is refused as every other format refuses it: there is
    // no picture to convert.
    if (width == 0 || height == 0) return unexpected(format_error("zero width or height"));
    auto working = reserve_decoded(width, height, SampleFormat::rgba8, limits);
    if (!working) return pass_on(working);
    DecodedPicture picture = make_picture(width, height, SampleFormat::rgba8);
    std::vector<GifPixelType> line(frame_width);

    const auto draw_row = [&](std::uint32_t y) {
        std::uint8_t* out = picture.samples.data() + (static_cast<std::size_t>(top + y) * width + left) * 4;
        for (std::uint32_t x = 0; x < frame_width; ++x, out += 4) {
            const int index = line[x];
            if (index >= colors->ColorCount) continue;
            const GifColorType& color = colors->Colors[index];
            out[0] = color.Red;
            out[1] = color.Green;
            out[2] = color.Blue;
            out[3] = index == *transparent ? 0 : 255;
        }
    };
    const auto read_row = [&](std::uint32_t y) -> DecodeResult<void> {
        if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK) return unexpected(gif_failure(gif->Error, input));
        draw_row(y);
        return {};
    };

    if (frame_width == 0) return picture;  // nothing to read, and giflib refuses empty rows
    if (frame.Interlace) {
        for (int pass = 0; pass < 4; ++pass) {
            for (auto y = static_cast<std::uint32_t>(pass_start[pass]); y < frame_height; y += pass_step[pass]) {
                if (auto ok = read_row(y); !ok) return pass_on(ok);
            }
        }
    } else {
        for (std::uint32_t y = 0; y < frame_height; ++y) {
            if (auto ok = read_row(y); !ok) return pass_on(ok);
        }
    }
    return picture;
}

}  // namespace kromadot
