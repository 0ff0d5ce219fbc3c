// TIFF through libtiff, read straight from the source (seeking as needed).
//
// Takes the first page. Gray and RGB pictures with 8- or 16-bit unsigned
// samples keep their depth (gray8/16, gray-alpha8/16, RGB8/16, RGBA8/16);
// floating-point samples (16-, 32- or 64-bit) become RGB or RGBA floats,
// gray spread over all three channels. Stored colours are kept as they are,
// also where an alpha channel is present. Strips or tiles, either planar
// configuration, any compression libtiff was built with. Everything else
// libtiff can turn into RGBA (palettes, bilevel and min-is-white gray,
// YCbCr, CMYK, CIELab, ...) comes through its RGBA interface as RGBA8. The
// orientation tag is applied the way that interface applies it (flips only).
//
// Refused: signed integer samples, and whatever libtiff's RGBA interface
// cannot handle (32-bit integer samples, for one). Limits: the decoded picture
// must fit the allowance, and so must the data of the strips or tiles that
// are read (all samples of a pixel when they are interleaved, only the
// planes we use when they are not): strips may share one compressed stream,
// so the file's size says nothing about the work. No single allocation of
// libtiff's, no JBIG picture jbigkit allocates for it, and no strip or tile
// buffer of ours may exceed what the picture leaves. libtiff's messages go into
// the error text, never to the console.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "imageinput/decoders.hpp"

namespace kromadot {

namespace {

struct TiffInput {
    ByteSource* source = nullptr;
    std::uint64_t base = 0;  // where the file starts in the source
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    bool ran_out = false;                // a read went past the end
    std::optional<DecodeError> failure;  // an operating-system read error
    std::string message;                 // libtiff's first error
};

tmsize_t read_tiff(thandle_t handle, void* into, tmsize_t size) {
    auto* input = static_cast<TiffInput*>(handle);
    if (size <= 0) return 0;
    if (auto ok = seek_to(*input->source, input->base + input->position); !ok) {
        input->failure = std::move(ok).error();
        return -1;
    }
    auto n = read_some(*input->source, into, static_cast<std::size_t>(size));
    if (!n) {
        input->failure = std::move(n).error();
        return -1;
    }
    input->position += *n;
    if (*n < static_cast<std::size_t>(size)) input->ran_out = true;
    return static_cast<tmsize_t>(*n);
}

tmsize_t refuse_write(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_tiff(thandle_t handle, toff_t offset, int whence) {
    auto* input = static_cast<TiffInput*>(handle);
    std::uint64_t target = offset;
    if (whence == SEEK_CUR) target = input->position + offset;
    if (whence == SEEK_END) target = input->size + offset;
    input->position = target;
    return target;
}

int close_tiff(thandle_t) { return 0; }
toff_t size_tiff(thandle_t handle) { return static_cast<TiffInput*>(handle)->size; }
int map_nothing(thandle_t, void**, toff_t*) { return 0; }
void unmap_nothing(thandle_t, void*, toff_t) {}

int keep_first_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* input = static_cast<TiffInput*>(user);
    if (input->message.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        input->message = text;
        (void)module;
    }
    return 1;  // handled: libtiff prints nothing
}

int drop_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

DecodeError tiff_failure(const TiffInput& input, std::string_view fallback) {
    if (input.failure) return *input.failure;
    if (input.ran_out) return truncated_error();
    if (input.message.find("byte limit") != std::string::npos ||
        input.message.find("Out of memory") != std::string::npos) {
        return memory_limit_error();
    }
    return format_error(input.message.empty() ? std::string(fallback) : input.message);
}

TIFF* open_tiff(TiffInput& input, std::uint64_t max_allocation) {
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) return nullptr;
    // 0 would mean "no limit" to libtiff.
    const std::uint64_t cap = std::clamp<std::uint64_t>(max_allocation, 1, static_cast<std::uint64_t>(PTRDIFF_MAX));
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(cap));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_first_error, &input);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), drop_warning, &input);
    input.position = 0;
    return TIFFClientOpenExt("picture", "rm", &input, read_tiff, refuse_write, seek_tiff, close_tiff, size_tiff,
                             map_nothing, unmap_nothing, options.get());
}

enum class Path { integer, floating, rgba };

struct Plan {
    Path path = Path::rgba;
    SampleFormat sample_format = SampleFormat::rgba8;
    std::uint16_t colour = 0;  // colour samples per pixel in the file: 1 or 3
    bool alpha = false;        // the first extra sample is alpha
};

template <class T>
T tag_or(TIFF* tiff, ttag_t tag, T fallback) {
    T value{};
    return TIFFGetFieldDefaulted(tiff, tag, &value) == 1 ? value : fallback;
}

// The tags of the first page that decide how it is read, read once.
struct TiffTags {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t photometric = 0xffff;
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    bool first_extra_is_alpha = false;
    bool tiled = false;
    std::uint32_t tile_width = 0;  // tiles only
    std::uint32_t tile_height = 0;
    std::uint32_t rows_per_strip = 0;  // strips only
};

TiffTags read_tags(TIFF* tiff) {
    TiffTags tags;
    tags.width = tag_or<std::uint32_t>(tiff, TIFFTAG_IMAGEWIDTH, 0);
    tags.height = tag_or<std::uint32_t>(tiff, TIFFTAG_IMAGELENGTH, 0);
    tags.photometric = tag_or<std::uint16_t>(tiff, TIFFTAG_PHOTOMETRIC, 0xffff);
    tags.bits = tag_or<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    tags.samples = tag_or<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    tags.format = tag_or<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    tags.planar = tag_or<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    tags.orientation = tag_or<std::uint16_t>(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    tags.first_extra_is_alpha = extra_count > 0 && extra != nullptr &&
                                (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    tags.tiled = TIFFIsTiled(tiff) != 0;
    if (tags.tiled) {
        tags.tile_width = tag_or<std::uint32_t>(tiff, TIFFTAG_TILEWIDTH, 0);
        tags.tile_height = tag_or<std::uint32_t>(tiff, TIFFTAG_TILELENGTH, 0);
    } else {
        tags.rows_per_strip = tag_or<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP, tags.height);
    }
    return tags;
}

DecodeResult<Plan> make_plan(TIFF* tiff, const TiffTags& tags) {
    const auto photometric = tags.photometric;
    const auto bits = tags.bits;
    const auto samples = tags.samples;
    const auto format = tags.format;

    if (format == SAMPLEFORMAT_INT) return unexpected(unsupported_feature("signed integer samples"));
    const bool gray_or_rgb = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB;
    Plan plan;
    plan.colour = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    plan.alpha = samples > plan.colour && tags.first_extra_is_alpha;
    if (format == SAMPLEFORMAT_IEEEFP) {
        if (!gray_or_rgb || samples < plan.colour) {
            return unexpected(unsupported_feature("floating-point samples with photometric " + std::to_string(photometric)));
        }
        if (bits != 16 && bits != 32 && bits != 64) {
            return unexpected(unsupported_feature(std::to_string(bits) + "-bit floating-point samples"));
        }
        plan.path = Path::floating;
        plan.sample_format = plan.alpha ? SampleFormat::rgba_float : SampleFormat::rgb_float;
        return plan;
    }
    if (gray_or_rgb && samples >= plan.colour && (bits == 8 || bits == 16)) {
        plan.path = Path::integer;
        const bool deep = bits == 16;
        if (plan.colour == 1) {
            plan.sample_format = plan.alpha ? (deep ? SampleFormat::gray_alpha16 : SampleFormat::gray_alpha8)
                                            : (deep ? SampleFormat::gray16 : SampleFormat::gray8);
        } else {
            plan.sample_format = plan.alpha ? (deep ? SampleFormat::rgba16 : SampleFormat::rgba8)
                                            : (deep ? SampleFormat::rgb16 : SampleFormat::rgb8);
        }
        return plan;
    }
    char why[1024] = {};
    if (!TIFFRGBAImageOK(tiff, why)) return unexpected(unsupported_feature(why));
    plan.path = Path::rgba;
    plan.sample_format = SampleFormat::rgba8;
    plan.colour = 3;
    plan.alpha = true;
    return plan;
}

float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1fu;
    std::uint32_t mantissa = h & 0x3ffu;
    std::uint32_t bits = 0;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);  // infinity or NaN
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa != 0) {  // subnormal: normalise
        std::uint32_t e = 113;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (e << 23) | ((mantissa & 0x3ffu) << 13);
    } else {
        bits = sign;
    }
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Copies one sample of the file into the picture. Integer samples keep
// their bytes (libtiff has already put them in machine order); floats are
// widened or narrowed to 32 bits.
struct SampleCopier {
    Plan plan;
    std::size_t in_bytes = 1;   // bytes per sample in the file
    std::size_t out_bytes = 1;  // bytes per sample in the picture
    std::size_t out_channels = 1;

    void operator()(const std::uint8_t* in, std::size_t file_sample, std::uint8_t* pixel) const {
        std::size_t channel = 0;
        if (file_sample < plan.colour) {
            channel = file_sample;
        } else if (file_sample == plan.colour && plan.alpha) {
            channel = out_channels - 1;
        } else {
            return;  // an extra sample we do not use
        }
        if (plan.path == Path::integer) {
            std::memcpy(pixel + channel * out_bytes, in, in_bytes);
            return;
        }
        float value = 0.0f;
        if (in_bytes == 2) {
            std::uint16_t h = 0;
            std::memcpy(&h, in, 2);
            value = half_to_float(h);
        } else if (in_bytes == 4) {
            std::memcpy(&value, in, 4);
        } else {
            double wide = 0.0;
            std::memcpy(&wide, in, 8);
            value = static_cast<float>(wide);
        }
        // Gray goes into all three colour channels.
        const std::size_t copies = plan.colour == 1 && channel == 0 ? 3 : 1;
        for (std::size_t c = 0; c < copies; ++c) std::memcpy(pixel + (channel + c) * 4, &value, 4);
    }
};

DecodeResult<void> read_samples(TIFF* tiff, const TiffTags& tags, const Plan& plan, DecodedPicture& picture,
                                std::uint64_t working, const TiffInput& input) {
    const auto samples = tags.samples;
    const bool separate = tags.planar == PLANARCONFIG_SEPARATE && samples > 1;
    // Planes after the colour and alpha ones hold samples we do not use, so
    // they are never read.
    const std::size_t planes = separate ? std::min<std::size_t>(samples, plan.colour + (plan.alpha ? 1u : 0u)) : 1;
    const std::size_t per_unit = separate ? 1 : samples;  // samples per pixel in one strip or tile

    SampleCopier copy;
    copy.plan = plan;
    copy.in_bytes = tags.bits / 8u;
    copy.out_bytes = plan.path == Path::floating ? 4 : copy.in_bytes;
    copy.out_channels = channels_of(plan.sample_format);
    const std::size_t in_pixel = per_unit * copy.in_bytes;
    const std::size_t out_pixel = bytes_per_pixel(plan.sample_format);
    const std::uint32_t width = picture.width;
    const std::uint32_t height = picture.height;

    const bool tiled = tags.tiled;
    std::uint32_t unit_width = width;
    std::uint32_t unit_height = 0;
    tmsize_t unit_size = 0;
    if (tiled) {
        unit_width = tags.tile_width;
        unit_height = tags.tile_height;
        unit_size = TIFFTileSize(tiff);
    } else {
        unit_height = std::min(tags.rows_per_strip, height);
        unit_size = TIFFStripSize(tiff);
    }
    if (unit_width == 0 || unit_height == 0 || unit_size <= 0) {
        return unexpected(tiff_failure(input, "invalid strip or tile size"));
    }
    const std::uint64_t unit_row = static_cast<std::uint64_t>(unit_width) * in_pixel;
    if (static_cast<std::uint64_t>(unit_size) > working) return unexpected(memory_limit_error());
    if (saturating_mul(unit_row, unit_height) > static_cast<std::uint64_t>(unit_size)) {
        return unexpected(format_error("strip or tile smaller than its rows"));
    }
    std::vector<std::uint8_t> unit(static_cast<std::size_t>(unit_size));

    for (std::size_t plane = 0; plane < planes; ++plane) {
        for (std::uint32_t y0 = 0; y0 < height; y0 += unit_height) {
            for (std::uint32_t x0 = 0; x0 < width; x0 += unit_width) {
                const auto s = static_cast<std::uint16_t>(plane);
                const tmsize_t got = tiled ? TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x0, y0, 0, s), unit.data(),
                                                                 unit_size)
                                           : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y0, s), unit.data(),
                                                                  unit_size);
                const std::uint32_t rows = std::min(unit_height, height - y0);
                const std::uint32_t columns = std::min(unit_width, width - x0);
                if (got < 0) return unexpected(tiff_failure(input, "cannot read the picture data"));
                // The last strip may be shorter; it must still hold its rows.
                const std::uint64_t needed = (rows - 1) * unit_row + static_cast<std::uint64_t>(columns) * in_pixel;
                if (static_cast<std::uint64_t>(got) < needed) return unexpected(truncated_error());
                for (std::uint32_t r = 0; r < rows; ++r) {
                    const std::uint8_t* in = unit.data() + r * unit_row;
                    std::uint8_t* out =
                        picture.samples.data() + (static_cast<std::size_t>(y0 + r) * width + x0) * out_pixel;
                    for (std::uint32_t x = 0; x < columns; ++x, in += in_pixel, out += out_pixel) {
                        for (std::size_t k = 0; k < per_unit; ++k) copy(in + k * copy.in_bytes, separate ? plane : k, out);
                    }
                }
            }
        }
    }
    return {};
}

DecodeResult<void> read_rgba(TIFF* tiff, DecodedPicture& picture, const TiffInput& input) {
    // libtiff fills 32-bit words with red in the low byte; they are turned
    // into bytes in place, whatever the machine's byte order.
    auto* raster = reinterpret_cast<std::uint32_t*>(picture.samples.data());
    if (!TIFFReadRGBAImageOriented(tiff, picture.width, picture.height, raster, ORIENTATION_TOPLEFT, 1)) {
        return unexpected(tiff_failure(input, "cannot read the picture data"));
    }
    std::uint8_t* bytes = picture.samples.data();
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    for (std::size_t i = 0; i < pixels; ++i, bytes += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes, 4);
        bytes[0] = static_cast<std::uint8_t>(TIFFGetR(word));
        bytes[1] = static_cast<std::uint8_t>(TIFFGetG(word));
        bytes[2] = static_cast<std::uint8_t>(TIFFGetB(word));
        bytes[3] = static_cast<std::uint8_t>(TIFFGetA(word));
    }
    return {};
}

// How many bytes the strips or tiles we read decode to: every sample of
// every pixel for interleaved samples, only the planes we use for separate
// ones. Strips may share their compressed data, so this, not the file's
// size, is what bounds the work; it must fit the allowance like the picture.
std::uint64_t stored_size(const TiffTags& tags, const Plan& plan) {
    const auto samples = tags.samples;
    std::uint64_t per_pixel = samples;
    std::uint64_t planes = 1;
    if (tags.planar == PLANARCONFIG_SEPARATE && samples > 1) {
        per_pixel = 1;
        // The RGBA interface reads at most the colour planes and alpha.
        planes = std::min<std::uint64_t>(samples, plan.path == Path::rgba ? 4u : plan.colour + (plan.alpha ? 1u : 0u));
    }
    const std::uint64_t row_bits = saturating_mul(saturating_mul(tags.width, per_pixel), tags.bits);
    return saturating_mul(saturating_mul((row_bits / 8) + (row_bits % 8 != 0), tags.height), planes);
}

// The RGBA interface honours the orientation tag by flipping (it has no
// transposition); samples read directly get the same treatment.
void apply_orientation(std::uint16_t orientation, DecodedPicture& picture) {
    const bool flip_x = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_RIGHTTOP ||
                        orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT;
    const bool flip_y = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT ||
                        orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_LEFTBOT;
    const std::size_t pixel = bytes_per_pixel(picture.sample_format);
    const std::size_t row = static_cast<std::size_t>(picture.width) * pixel;
    std::uint8_t* data = picture.samples.data();
    if (flip_y) {
        for (std::uint32_t y = 0; y < picture.height / 2; ++y) {
            std::swap_ranges(data + y * row, data + (y + 1) * row, data + (picture.height - 1 - y) * row);
        }
    }
    if (flip_x) {
        for (std::uint32_t y = 0; y < picture.height; ++y) {
            std::uint8_t* line = data + y * row;
            for (std::uint32_t x = 0; x < picture.width / 2; ++x) {
                std::swap_ranges(line + x * pixel, line + (x + 1) * pixel, line + (picture.width - 1 - x) * pixel);
            }
        }
    }
}

// Inputs that a library of this build may not handle safely, refused before
// libtiff decodes anything:
//  - ZSTD-compressed pages (also LERC pages with ZSTD on top) where libtiff
//    has no ZSTD codec. The Windows program is built that way where no
//    libzstd source it could be built from is as new as Debian's own, which
//    may carry a fix for crafted input the older one lacks (as with
//    CVE-2026-124851); libtiff alone would say "not configured", which
//    reads like a fault of the file.
//  - Strip or tile byte counts of 4 GiB or more (BigTIFF only): libtiff
//    versions without the fix for CVE-2026-18495 overflow a heap buffer on
//    such counts, and no picture this tool can take needs a strip that
//    large, so every build refuses them alike.
DecodeResult<void> refuse_unsafe(TIFF* tiff, const TiffTags& tags) {
    const auto compression = tag_or<std::uint16_t>(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // LERC pages may have their data ZSTD-compressed once more.
    const bool zstd = compression == COMPRESSION_ZSTD ||
                      (compression == COMPRESSION_LERC &&
                       tag_or<int>(tiff, TIFFTAG_LERC_ADD_COMPRESSION, LERC_ADD_COMPRESSION_NONE) ==
                           LERC_ADD_COMPRESSION_ZSTD);
    if (zstd && !TIFFIsCODECConfigured(COMPRESSION_ZSTD)) {
        return unexpected(unsupported_feature("ZSTD compression (not in this build)"));
    }
    if (TIFFIsBigTIFF(tiff)) {
        const std::uint32_t units = tags.tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        for (std::uint32_t i = 0; i < units; ++i) {
            if (TIFFGetStrileByteCount(tiff, i) >= (std::uint64_t{1} << 32)) {
                return unexpected(unsupported_feature("strips or tiles of 4 GiB or more"));
            }
        }
    }
    return {};
}

// A JBIG stream starts with a header of its own that gives its picture's
// size again: planes (byte 2), width and height (bytes 4-11, most
// significant byte first) and options (byte 19). jbigkit allocates that
// picture, every plane of it, as soon as it has read the header, before
// libtiff can compare it with the strip, and beyond libtiff's cap on its own
// allocations: a file of a few hundred bytes could ask for gigabytes (and
// where that allocation fails, jbigkit aborts the process). So the header of
// every strip or tile is read first, its bits reversed where libtiff will
// reverse them (pages of the usual fill order, most significant bit first):
//  - a plane larger than the strip or tile is refused: libtiff would reject
//    the result anyway ("Decoded ... bytes, whereas ... were requested");
//  - with the VLENGTH option a later marker (NEWLEN) may still lower the
//    height, so there the strip says nothing; all planes together must fit
//    what the picture leaves of the allowance, like libtiff's own allocations.
DecodeResult<void> refuse_oversized_jbig(TIFF* tiff, const TiffTags& tags, std::uint64_t leaves) {
    if (tag_or<std::uint16_t>(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) != COMPRESSION_JBIG ||
        !TIFFIsCODECConfigured(COMPRESSION_JBIG)) {
        return {};
    }
    const std::uint32_t units = tags.tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    const std::uint64_t unit_size = tags.tiled ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
    const auto big_endian = [](const std::uint8_t* p) {
        return (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) | (std::uint64_t{p[2]} << 8) | p[3];
    };
    constexpr std::uint8_t variable_height = 0x20;  // VLENGTH
    const bool reversed = tag_or<std::uint16_t>(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) == FILLORDER_MSB2LSB;
    for (std::uint32_t i = 0; i < units; ++i) {
        std::uint8_t head[20];
        const tmsize_t got = tags.tiled ? TIFFReadRawTile(tiff, i, head, sizeof head)
                                        : TIFFReadRawStrip(tiff, i, head, sizeof head);
        // Without a whole header jbigkit allocates nothing, and the decoding fails.
        if (got < static_cast<tmsize_t>(sizeof head)) continue;
        if (reversed) TIFFReverseBits(head, sizeof head);
        const std::uint64_t plane = saturating_mul((big_endian(head + 4) + 7) / 8, big_endian(head + 8));
        if ((head[19] & variable_height) == 0 && plane > unit_size) {
            return unexpected(format_error("JBIG data of a larger picture than its strip or tile"));
        }
        if (saturating_mul(plane, head[2]) > leaves) return unexpected(memory_limit_error());
    }
    return {};
}

// libtiff's process-wide handlers would print to the console. Every
// message already comes to the handlers each file is opened with; the
// process-wide ones are switched off once, before the first file.
void silence_global_handlers() {
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

}  // namespace

DecodeResult<DecodedPicture> decode_tiff(ByteSource& source, const Limits& limits) {
    silence_global_handlers();

    TiffInput input;
    input.source = &source;
    input.base = current_offset(source);
    auto size = bytes_left(source);
    if (!size) return pass_on(size);
    input.size = *size;

    // First look: the header and the first directory, with the whole
    // allowance as libtiff's cap.
    TiffHandle tiff(open_tiff(input, limits.allowance));
    if (!tiff) return unexpected(tiff_failure(input, "not a TIFF file"));
    const TiffTags tags = read_tags(tiff.get());
    const std::uint32_t width = tags.width;
    const std::uint32_t height = tags.height;
    if (width == 0 || height == 0) return unexpected(format_error("zero width or height"));
    if (auto safe = refuse_unsafe(tiff.get(), tags); !safe) return pass_on(safe);
    auto plan = make_plan(tiff.get(), tags);
    if (!plan) return pass_on(plan);
    auto working = reserve_decoded(width, height, plan->sample_format, limits);
    if (!working) return pass_on(working);
    if (stored_size(tags, *plan) > limits.allowance) return unexpected(memory_limit_error());
    if (auto safe = refuse_oversized_jbig(tiff.get(), tags, *working); !safe) return pass_on(safe);

    // Open again with what the picture leaves as libtiff's cap: the option
    // can only be given when opening.
    tiff.reset();
    input.message.clear();
    input.ran_out = false;
    tiff.reset(open_tiff(input, *working));
    if (!tiff) return unexpected(tiff_failure(input, "not a TIFF file"));

    DecodedPicture picture = make_picture(width, height, plan->sample_format);
    auto done = plan->path == Path::rgba ? read_rgba(tiff.get(), picture, input)
                                         : read_samples(tiff.get(), tags, *plan, picture, *working, input);
    if (!done) return pass_on(done);
    // libtiff gets by without a tag it could not read (a colour map, say)
    // and guesses; a file that ends before its own data is cut short.
    if (input.ran_out) return unexpected(truncated_error());
    if (plan->path != Path::rgba) apply_orientation(tags.orientation, picture);
    return picture;
}

}  // namespace kromadot
