// OpenEXR through the OpenEXR library, read from the source through the
// library's own stream interfaces (a read callback for the C interface, an
// input stream for the C++ one): only the header, the chunk table and the
// chunks are read, never what follows them.
//
// Reads flat scan-line and tiled pictures (the first part of a multi-part
// file, the full-resolution level of a tiled one) with any compression the
// library knows. R, G and B channels (half, float or unsigned int, widened or
// converted to float) give RGB float, or RGBA float when an A channel is
// present; a missing colour channel reads as 0. Luminance (Y) and
// luminance-chroma pictures are turned into RGB by the library. The data
// window is the picture; the display window is ignored.
//
// Refused: deep data, pictures with none of R, G, B or Y, ID manifests,
// headers the library's C reader complains about or whose attribute sizes
// disagree with their values, uncompressed chunks shorter than their pixels,
// and files the library cannot read (damaged or cut short). Limits: the
// decoded picture must fit the allowance, and so must the data of all
// channels, kept or not; the header is checked first, so that
// the table of chunk offsets, which the library allocates as soon as it
// opens the file, and two chunks' worth of data must fit what the picture
// leaves.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <openexr.h>
#include <openexr_chunkio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "imageinput/buffered_reader.hpp"
#include "imageinput/decoders.hpp"

namespace kromadot {

namespace {

// The source as both interfaces of the library read it.
struct ExrInput {
    ByteSource* source = nullptr;
    std::uint64_t size = 0;  // of the source, from where the file starts
    bool ran_out = false;
    std::optional<DecodeError> failed;  // a read that failed in the operating system
    std::string message;  // the library's first complaint
};

// Reads `size` bytes at `offset`; fewer at the end of the source, none (and
// the source marked as run out) past it, -1 when the read fails.
int64_t read_input(ExrInput& input, void* into, std::uint64_t size, std::uint64_t offset) {
    if (size == 0) return 0;
    if (offset >= input.size) {
        input.ran_out = true;
        return 0;
    }
    const std::uint64_t n = std::min<std::uint64_t>(size, input.size - offset);
    if (current_offset(*input.source) != offset) {
        auto moved = seek_to(*input.source, offset);
        if (!moved) {
            input.failed = std::move(moved).error();
            return -1;
        }
    }
    auto got = read_exact(*input.source, into, static_cast<std::size_t>(n));
    if (!got) {
        if (got.error().kind == DecodeErrorKind::truncated) {
            input.ran_out = true;
        } else {
            input.failed = std::move(got).error();
        }
        return -1;
    }
    return static_cast<int64_t>(n);
}

int64_t read_at(exr_const_context_t, void* user, void* into, uint64_t size, uint64_t offset,
                exr_stream_error_func_ptr_t) {
    // The library reads the header ahead in large pieces, so a short read
    // alone does not mean the file is cut short; only a read that starts at
    // the end does.
    return read_input(*static_cast<ExrInput*>(user), into, size, offset);
}

int64_t size_of(exr_const_context_t, void* user) { return static_cast<int64_t>(static_cast<ExrInput*>(user)->size); }

void keep_message(exr_const_context_t context, exr_result_t, const char* message) {
    void* user = nullptr;
    if (exr_get_user_data(context, &user) != EXR_ERR_SUCCESS || user == nullptr) return;
    auto* input = static_cast<ExrInput*>(user);
    if (input->message.empty() && message != nullptr) input->message = message;
}

struct ContextCloser {
    exr_context_t context = nullptr;
    ~ContextCloser() {
        if (context != nullptr) exr_finish(&context);
    }
};

struct Shape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool rgb = false;    // has R, G or B
    bool alpha = false;  // has A
};

SampleFormat sample_format_of(const Shape& shape) {
    return shape.alpha ? SampleFormat::rgba_float : SampleFormat::rgb_float;
}

// The header is read twice: by the C interface, which checks sizes and
// limits, and by the C++ interface, which decodes. The C++ interface reads
// most attribute types by their own layout and ignores the declared size (a
// channel list runs to its empty name, a box2i is 16 bytes), so a size that
// disagrees with the value would make the two read different headers, and
// the checks would look at another picture than the one decoded. It also
// allocates what a value declares before reading it (2 GiB for a few bytes
// of file). So every attribute of every header must have the size its
// value really takes, within the file.
constexpr std::pair<std::string_view, std::uint32_t> fixed_sizes[] = {
    {"box2i", 16}, {"box2f", 16},   {"chromaticities", 32}, {"compression", 1}, {"deepImageState", 1},
    {"double", 8}, {"envmap", 1},   {"float", 4},           {"int", 4},         {"keycode", 28},
    {"lineOrder", 1}, {"m33f", 36}, {"m33d", 72},           {"m44f", 64},       {"m44d", 128},
    {"rational", 8}, {"tiledesc", 9}, {"timecode", 8},      {"v2i", 8},         {"v2f", 8},
    {"v2d", 16},   {"v3i", 12},     {"v3f", 12},            {"v3d", 24},
};

// Reads a NUL-terminated text of at most `limit` bytes; false when the
// bytes end first.
bool take_text(BufferedReader& in, std::uint64_t limit, std::string& text) {
    text.clear();
    for (std::uint8_t c = 0;;) {
        if (limit == 0 || !in.byte(c)) return false;
        --limit;
        if (c == 0) return true;
        text.push_back(static_cast<char>(c));
    }
}

// Whether the value of `type`, the next `size` bytes of `in`, takes exactly
// those bytes; `in` is left after them (or wherever it failed).
bool value_fits(std::string_view type, BufferedReader& in, std::uint64_t size) {
    for (const auto& [name, fixed] : fixed_sizes) {
        if (type == name) return size == fixed && in.skip(size);
    }
    if (type == "chlist") {  // entries of name, NUL, 16 bytes; an empty name ends the list
        std::string name;
        for (std::uint64_t left = size;;) {
            if (!take_text(in, left, name)) return false;
            left -= name.size() + 1;
            if (name.empty()) return left == 0;
            if (left < 16 || !in.skip(16)) return false;
            left -= 16;
        }
    }
    if (type == "stringvector") {  // strings of a 32-bit length and that many bytes
        for (std::uint64_t left = size; left != 0;) {
            std::uint32_t length = 0;
            if (left < 4 || !in.u32le(length)) return false;
            left -= 4;
            if (length > left || !in.skip(length)) return false;  // also every negative length
            left -= length;
        }
        return true;
    }
    if (type == "floatvector") return size % 4 == 0 && in.skip(size);
    if (type == "preview") {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (size < 8 || !in.u32le(width) || !in.u32le(height)) return false;
        return std::uint64_t{width} * height * 4 + 8 == size && in.skip(size - 8);
    }
    return in.skip(size);  // text, or a type the library keeps as opaque bytes
}

// Nothing when every header is sound, else the reason to refuse the file.
// The headers are read again from the start of the file, a piece at a time.
std::optional<DecodeError> check_attributes(ExrInput& input) {
    // A text longer than any name the library accepts.
    constexpr std::uint64_t longest_text = 1024;
    auto at_start = seek_to(*input.source, 0);
    if (!at_start) return std::move(at_start).error();
    BufferedReader in(*input.source);
    std::uint8_t magic_and_version[8];
    if (!in.bytes(magic_and_version, sizeof magic_and_version)) return in.error();
    const bool multipart = (magic_and_version[5] & 0x10) != 0;  // bit 12 of the version field
    // Where the bytes ended, or the read that failed.
    const auto failure = [&in] { return in.error(); };
    std::string name;
    std::string type;
    for (;;) {
        for (;;) {
            if (!take_text(in, longest_text, name)) return in.failed() ? failure() : format_error("attribute name too long");
            if (name.empty()) break;  // the end of this header
            std::uint32_t size = 0;
            if (!take_text(in, longest_text, type)) return in.failed() ? failure() : format_error("attribute type too long");
            if (!in.u32le(size)) return failure();
            if (size > input.size - std::min(input.size, in.offset())) return truncated_error();  // also every negative size
            // The library reads 4 bytes more than such an attribute declares.
            if (type == "idmanifest") return unsupported_feature("idmanifest attributes");
            if (!value_fits(type, in, size)) {
                if (in.failed() && in.error().kind != DecodeErrorKind::truncated) return failure();
                return format_error("attribute '" + name + "' of type '" + type + "' has the wrong size " +
                                    std::to_string(size));
            }
        }
        if (!multipart) return std::nullopt;
        std::uint8_t next = 0;
        if (!in.peek(next)) return failure();
        if (next == 0) return std::nullopt;  // the empty header after the last part's
    }
}

// The header as the C interface reads it, for the checks below.
struct HeaderFacts {
    exr_storage_t storage = EXR_STORAGE_SCANLINE;
    exr_attr_box2i_t window{};
    const exr_attr_chlist_t* channels = nullptr;
    int32_t chunks = 0;
    Shape shape;
};

// The text for a header the C interface could not give a field of.
DecodeError incomplete_header(const ExrInput& check) {
    return format_error(check.message.empty() ? "incomplete header" : check.message);
}

// Opens the file through the C interface, which reads only the header and
// whose limits are per file (the C++ interface allocates per-chunk tables as
// it opens).
DecodeResult<void> open_header(ExrInput& check, ContextCloser& closer) {
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.user_data = &check;
    init.read_fn = read_at;
    init.size_fn = size_of;
    init.error_handler_fn = keep_message;
    const exr_result_t rc = exr_start_read(&closer.context, "picture", &init);
    if (rc != EXR_ERR_SUCCESS) {
        if (check.failed) return unexpected(*check.failed);
        if (check.ran_out || rc == EXR_ERR_READ_IO) return unexpected(truncated_error());
        if (rc == EXR_ERR_OUT_OF_MEMORY) return unexpected(memory_limit_error());
        return unexpected(format_error(check.message.empty() ? exr_get_default_error_message(rc) : check.message));
    }
    // The C interface may complain about a header (a required attribute of
    // the wrong type, one given twice) and still open the file with
    // defaults in its place; the C++ interface would read another picture.
    if (!check.message.empty()) {
        if (check.failed) return unexpected(*check.failed);
        if (check.ran_out) return unexpected(truncated_error());
        return unexpected(format_error(check.message));
    }
    return {};
}

// The storage, the data window as the picture's size and which channels it
// has; deep data and pictures without colour are refused.
DecodeResult<HeaderFacts> read_facts(exr_const_context_t context, const ExrInput& check) {
    HeaderFacts facts;
    if (exr_get_storage(context, 0, &facts.storage) != EXR_ERR_SUCCESS ||
        exr_get_data_window(context, 0, &facts.window) != EXR_ERR_SUCCESS ||
        exr_get_channels(context, 0, &facts.channels) != EXR_ERR_SUCCESS || facts.channels == nullptr ||
        exr_get_chunk_count(context, 0, &facts.chunks) != EXR_ERR_SUCCESS) {
        return unexpected(incomplete_header(check));
    }
    if (facts.storage == EXR_STORAGE_DEEP_SCANLINE || facts.storage == EXR_STORAGE_DEEP_TILED) {
        return unexpected(unsupported_feature("deep data"));
    }
    const std::int64_t width = static_cast<std::int64_t>(facts.window.max.x) - facts.window.min.x + 1;
    const std::int64_t height = static_cast<std::int64_t>(facts.window.max.y) - facts.window.min.y + 1;
    if (width <= 0 || height <= 0) return unexpected(format_error("invalid data window"));
    // The library keeps windows within 32-bit coordinates, but a width of
    // 2^32 would still not fit our numbers: it is far beyond the allowance.
    if (width > 0xFFFF'FFFFll || height > 0xFFFF'FFFFll) return unexpected(memory_limit_error());

    Shape& shape = facts.shape;
    shape.width = static_cast<std::uint32_t>(width);
    shape.height = static_cast<std::uint32_t>(height);
    bool luminance = false;
    for (int i = 0; i < facts.channels->num_channels; ++i) {
        const std::string_view name(facts.channels->entries[i].name.str,
                                    static_cast<std::size_t>(facts.channels->entries[i].name.length));
        if (name == "R" || name == "G" || name == "B") shape.rgb = true;
        if (name == "A") shape.alpha = true;
        if (name == "Y") luminance = true;
    }
    if (!shape.rgb && !luminance) return unexpected(unsupported_feature("channels other than R, G, B, A and Y"));
    return facts;
}

// The width and height of one chunk: a tile, or a block of scanlines.
DecodeResult<std::pair<std::uint32_t, std::uint32_t>> chunk_size(exr_const_context_t context,
                                                                 const HeaderFacts& facts, const ExrInput& check) {
    if (facts.storage == EXR_STORAGE_TILED) {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        exr_tile_level_mode_t level_mode{};
        exr_tile_round_mode_t round_mode{};
        if (exr_get_tile_descriptor(context, 0, &width, &height, &level_mode, &round_mode) != EXR_ERR_SUCCESS) {
            return unexpected(incomplete_header(check));
        }
        return std::pair{width, height};
    }
    int32_t lines = 0;
    if (exr_get_scanlines_per_chunk(context, 0, &lines) != EXR_ERR_SUCCESS || lines <= 0) {
        return unexpected(incomplete_header(check));
    }
    return std::pair{facts.shape.width, static_cast<std::uint32_t>(lines)};
}

// The library decompresses whole chunks, every channel of them, whether we
// keep the channel or not, and holds a chunk's compressed and decompressed
// bytes at once. So a few kilobytes of a file with a thousand channels could
// make it inflate gigabytes: the data of all channels must fit the
// allowance, and two chunks' worth, beside the chunk table (and the
// luminance path's own copy of the picture), must fit what the picture
// leaves. A tiled file is read row by row through a buffer the picture's
// width by one tile's height, for each channel asked for (at most four, of
// at most four bytes): a tall tile on a wide picture makes that the largest.
// `working` is what the picture leaves of the allowance.
DecodeResult<void> check_memory(const HeaderFacts& facts, std::pair<std::uint32_t, std::uint32_t> chunk,
                                std::uint64_t working, const Limits& limits) {
    const Shape& shape = facts.shape;
    // Samples of a subsampled channel along `n` pixels.
    const auto sampled = [](std::uint64_t n, int32_t sampling) {
        const std::uint64_t step = sampling > 0 ? static_cast<std::uint64_t>(sampling) : 1;
        return (n + step - 1) / step;
    };
    const std::uint64_t pixels = std::uint64_t{shape.width} * shape.height;
    const std::uint64_t chunk_pixels = std::uint64_t{chunk.first} * chunk.second;
    std::uint64_t data_bytes = 0;
    std::uint64_t chunk_bytes = 0;
    for (int i = 0; i < facts.channels->num_channels; ++i) {
        const exr_attr_chlist_entry_t& channel = facts.channels->entries[i];
        const std::uint64_t sample = channel.pixel_type == EXR_PIXEL_HALF ? 2 : 4;
        const std::uint64_t samples =
            saturating_mul(sampled(shape.width, channel.x_sampling), sampled(shape.height, channel.y_sampling));
        data_bytes = saturating_add(data_bytes, saturating_mul(samples, sample));
        chunk_bytes = saturating_add(chunk_bytes, saturating_mul(chunk_pixels, sample));
    }
    std::uint64_t needed =
        saturating_add(saturating_mul(static_cast<std::uint64_t>(facts.chunks > 0 ? facts.chunks : 0), 8),
                       saturating_mul(chunk_bytes, 2));
    if (!shape.rgb) needed = saturating_add(needed, saturating_mul(pixels, sizeof(Imf::Rgba)));
    if (facts.storage == EXR_STORAGE_TILED) {
        needed = saturating_add(needed, saturating_mul(saturating_mul(shape.width, chunk.second), 4 * sizeof(float)));
    }
    if (data_bytes > limits.allowance || needed > working) return unexpected(memory_limit_error());
    return {};
}

// Uncompressed chunks are read in place, and the C++ interface reads as
// many bytes as the chunk's rows need whatever size the chunk gives, so a
// chunk that claims fewer would be read past the end of the file. Every
// chunk is checked through the C interface, which also refuses a table of
// chunk offsets that does not point at chunks.
DecodeResult<void> check_uncompressed_chunks(exr_const_context_t context, const HeaderFacts& facts,
                                             std::pair<std::uint32_t, std::uint32_t> chunk, const ExrInput& check) {
    exr_compression_t compression = EXR_COMPRESSION_NONE;
    if (exr_get_compression(context, 0, &compression) != EXR_ERR_SUCCESS) {
        return unexpected(incomplete_header(check));
    }
    if (compression != EXR_COMPRESSION_NONE) return {};
    const auto chunk_failure = [&](exr_result_t result) {
        if (check.failed) return *check.failed;
        if (check.ran_out || result == EXR_ERR_READ_IO) return truncated_error();
        return format_error(check.message.empty() ? exr_get_default_error_message(result) : check.message);
    };
    const auto whole = [](const exr_chunk_info_t& info) { return info.packed_size >= info.unpacked_size; };
    exr_chunk_info_t info{};
    if (facts.storage == EXR_STORAGE_TILED) {
        const std::uint32_t across = (facts.shape.width - 1) / chunk.first + 1;
        const std::uint32_t down = (facts.shape.height - 1) / chunk.second + 1;
        for (std::uint32_t ty = 0; ty < down; ++ty) {
            for (std::uint32_t tx = 0; tx < across; ++tx) {
                const exr_result_t rc = exr_read_tile_chunk_info(context, 0, static_cast<int>(tx),
                                                                 static_cast<int>(ty), 0, 0, &info);
                if (rc != EXR_ERR_SUCCESS) return unexpected(chunk_failure(rc));
                if (!whole(info)) return unexpected(format_error("a chunk is shorter than its pixels"));
            }
        }
    } else {
        for (std::int64_t y = facts.window.min.y; y <= facts.window.max.y; y += chunk.second) {
            const exr_result_t rc = exr_read_scanline_chunk_info(context, 0, static_cast<int>(y), &info);
            if (rc != EXR_ERR_SUCCESS) return unexpected(chunk_failure(rc));
            if (!whole(info)) return unexpected(format_error("a chunk is shorter than its pixels"));
        }
    }
    return {};
}

// Every check before the picture is decoded, in the order a reader meets
// the file: the header as the library reads it, the picture's size against
// the allowance, the attributes' own sizes, and the chunks.
DecodeResult<Shape> check_header(ExrInput& check, const Limits& limits) {
    ContextCloser closer;
    if (auto opened = open_header(check, closer); !opened) return pass_on(opened);
    auto facts = read_facts(closer.context, check);
    if (!facts) return pass_on(facts);
    auto working = reserve_decoded(facts->shape.width, facts->shape.height, sample_format_of(facts->shape), limits);
    if (!working) return pass_on(working);
    auto chunk = chunk_size(closer.context, *facts, check);
    if (!chunk) return pass_on(chunk);
    if (auto fits = check_memory(*facts, *chunk, *working, limits); !fits) return pass_on(fits);
    if (auto refused = check_attributes(check)) return unexpected(std::move(*refused));
    if (auto whole = check_uncompressed_chunks(closer.context, *facts, *chunk, check); !whole) return pass_on(whole);
    return facts->shape;
}

// The source as the C++ interface wants it: read in the pieces it asks for.
class SourceStream : public Imf::IStream {
public:
    explicit SourceStream(ExrInput& input) : Imf::IStream("picture"), input_(input) {}

    bool read(char c[], int n) override {
        if (n < 0 || read_input(input_, c, static_cast<std::uint64_t>(n), position_) != n) {
            if (!input_.failed) input_.ran_out = true;
            throw std::runtime_error("unexpected end of file");
        }
        position_ += static_cast<std::uint64_t>(n);
        return position_ < input_.size;
    }

    uint64_t tellg() override { return position_; }
    void seekg(uint64_t position) override { position_ = position; }

private:
    ExrInput& input_;
    std::uint64_t position_ = 0;
};

// The buffer is sized by the header as the checks read it; the C++
// interface must see the same window, or it would write beside the buffer.
void require_window(const Imath::Box2i& window, const Shape& shape) {
    const std::int64_t width = static_cast<std::int64_t>(window.max.x) - window.min.x + 1;
    const std::int64_t height = static_cast<std::int64_t>(window.max.y) - window.min.y + 1;
    if (width != shape.width || height != shape.height) throw std::runtime_error("inconsistent header");
}

void read_rgb(SourceStream& stream, const Shape& shape, DecodedPicture& picture) {
    Imf::InputFile file(stream, 0);
    const Imath::Box2i window = file.header().dataWindow();
    require_window(window, shape);
    const std::size_t channels = shape.alpha ? 4 : 3;
    const std::size_t x_stride = channels * sizeof(float);
    const std::size_t y_stride = x_stride * shape.width;
    char* origin = reinterpret_cast<char*>(picture.samples.data());
    Imf::FrameBuffer frame;
    const char* names[] = {"R", "G", "B", "A"};
    for (std::size_t c = 0; c < channels; ++c) {
        frame.insert(names[c], Imf::Slice::Make(Imf::FLOAT, origin + c * sizeof(float), window, x_stride, y_stride, 1,
                                                1, c == 3 ? 1.0 : 0.0));
    }
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
}

void read_luminance(SourceStream& stream, const Shape& shape, DecodedPicture& picture) {
    Imf::RgbaInputFile file(stream, 0);
    const Imath::Box2i window = file.dataWindow();
    require_window(window, shape);
    std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(shape.width) * shape.height);
    // The library addresses pixels from the window's origin.
    const std::ptrdiff_t origin = static_cast<std::ptrdiff_t>(window.min.x) +
                                  static_cast<std::ptrdiff_t>(window.min.y) * static_cast<std::ptrdiff_t>(shape.width);
    auto* base = reinterpret_cast<Imf::Rgba*>(reinterpret_cast<std::uintptr_t>(pixels.data()) -
                                               static_cast<std::uintptr_t>(origin) * sizeof(Imf::Rgba));
    file.setFrameBuffer(base, 1, shape.width);
    file.readPixels(window.min.y, window.max.y);
    const std::size_t channels = shape.alpha ? 4 : 3;
    std::uint8_t* out = picture.samples.data();
    for (const Imf::Rgba& pixel : pixels) {
        const float values[4] = {pixel.r, pixel.g, pixel.b, pixel.a};
        std::memcpy(out, values, channels * sizeof(float));
        out += channels * sizeof(float);
    }
}

}  // namespace

DecodeResult<DecodedPicture> decode_exr(ByteSource& whole, const Limits& limits) {
    // Offsets in the file count from its first byte, wherever the source is.
    auto source = part_of(whole, current_offset(whole), UINT64_MAX);
    if (!source) return pass_on(source);
    auto size = source_size(*source);
    if (!size) return pass_on(size);
    ExrInput input;
    input.source = &*source;
    input.size = *size;
    auto shape = check_header(input, limits);
    if (!shape) return pass_on(shape);

    DecodedPicture picture = make_picture(shape->width, shape->height, sample_format_of(*shape));
    input.ran_out = false;
    SourceStream stream(input);
    try {
        if (shape->rgb) {
            read_rgb(stream, *shape, picture);
        } else {
            read_luminance(stream, *shape, picture);
        }
    } catch (const std::bad_alloc&) {
        return unexpected(memory_limit_error());
    } catch (const std::exception& e) {
        if (input.failed) return unexpected(*input.failed);
        if (input.ran_out) return unexpected(truncated_error());
        return unexpected(format_error(e.what()));
    } catch (...) {
        return unexpected(format_error("decoding failed"));
    }
    return picture;
}

}  // namespace kromadot
