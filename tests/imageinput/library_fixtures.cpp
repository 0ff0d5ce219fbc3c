/*
 * Builds small image files in memory as test input by driving the reference encoders for PNG,
 * JPEG, GIF, WebP, TIFF, OpenEXR and QOI. An encoder takes a description of a picture, sets the
 * library up in the order it demands, and copies the library's output into a Bytes value before
 * releasing it. The PNG part also works on finished files: it cuts them into chunks and
 * reassembles them as animations, split data or files with fresh checksums. TIFF and OpenEXR have
 * no plain memory target, so small seekable files backed by a byte vector stand in for disk. Most
 * failures become exceptions through fail.
 */
#include "imageinput/library_fixtures.hpp"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfOutputFile.h>
#include <ImfTiledOutputFile.h>
#include <half.h>
#include <gif_lib.h>
#include <qoi.h>
#include <spng.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <stdexcept>

namespace kromadot::testing {

namespace {

// Being noreturn lets a function such as png_chunk_data end with this call instead of a return
// value. Callers holding C library objects have to release them before calling it, since no
// destructor does that for them.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("fixture: " + what); }

// Most significant byte first, as PNG stores its integers: 800 is 0x320 and comes out as 00 00 03
// 20.
void put_be32(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_be16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Reads four bytes without a bounds check, so the caller ensures that at + 3 is inside the vector.
// The chunk loops do so by requiring 12 bytes from the chunk's start.
std::uint32_t get_be32(const Bytes& in, std::size_t at) {
    return (static_cast<std::uint32_t>(in[at]) << 24) | (static_cast<std::uint32_t>(in[at + 1]) << 16) |
           (static_cast<std::uint32_t>(in[at + 2]) << 8) | in[at + 3];
}

// One PNG chunk: length, type, data, CRC over type and data.
void put_chunk(Bytes& out, const char type[4], const Bytes& data) {
    // The length field counts the data alone, not the type or the CRC. An empty IEND therefore has
    // length 0 but takes 12 bytes in the file.
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put_be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A chunk without its length and CRC; put_chunk computes both again when the chunk is written
// back.
struct PngChunk {
    std::string type;
    Bytes data;
};

// Splits a PNG into its chunks in file order. The stored CRC is stepped over without being
// compared, so input with outdated checksums can be read too. The length fields must describe data
// that lies inside the buffer.
std::vector<PngChunk> png_chunks(const Bytes& png) {
    std::vector<PngChunk> chunks;
    // Starts after the 8-byte signature; 12 is the size of a chunk with no data (length, type and
    // CRC, 4 bytes each). IHDR at 8 has 13 data bytes, so the next chunk begins at 8 + 12 + 13 =
    // 33. Fewer than 12 bytes at the end are ignored.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = get_be32(png, at);
        PngChunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        chunk.data.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return chunks;
}

const std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

}  // namespace

// Maps bytes to chars one for one with no decoding. Zero bytes are kept, since the length comes
// from the range and not from a terminator.
std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---- PNG ----

Bytes encode_png(const PngPicture& picture) {
    // From here rc carries the first spng error: a later step runs only while rc is 0, so one
    // place below frees the context and reports it.
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (ctx == nullptr) fail("spng_ctx_new");
    // Has to be set before encoding starts; it makes spng collect the file in a buffer of its own,
    // which spng_get_png_buffer hands over at the end.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr header{picture.width, picture.height, picture.bit_depth, static_cast<std::uint8_t>(picture.color), 0, 0,
                     static_cast<std::uint8_t>(picture.interlaced ? 1 : 0)};
    int rc = spng_set_ihdr(ctx, &header);
    if (rc == 0 && !picture.palette.empty()) {
        spng_plte plte{};
        // The palette is a flat run of red, green, blue bytes, so 12 bytes give 4 entries. The
        // spng struct has room for 256.
        plte.n_entries = static_cast<std::uint32_t>(picture.palette.size() / 3);
        for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
            plte.entries[i].red = picture.palette[3 * i];
            plte.entries[i].green = picture.palette[3 * i + 1];
            plte.entries[i].blue = picture.palette[3 * i + 2];
        }
        rc = spng_set_plte(ctx, &plte);
    }
    // One tRNS struct serves three cases: a gray key, an RGB key, or alpha values for palette
    // entries. Every field is filled, with key[0] used for both gray and red, and spng writes the
    // part that fits the colour type in the header.
    if (rc == 0 && (!picture.palette_alpha.empty() || picture.has_key)) {
        spng_trns trns{};
        trns.gray = picture.key[0];
        trns.red = picture.key[0];
        trns.green = picture.key[1];
        trns.blue = picture.key[2];
        trns.n_type3_entries = static_cast<std::uint32_t>(picture.palette_alpha.size());
        std::copy(picture.palette_alpha.begin(), picture.palette_alpha.end(), trns.type3_alpha);
        rc = spng_set_trns(ctx, &trns);
    }
    if (rc == 0) {
        // SPNG_FMT_PNG means the samples already have the header's colour type and bit depth, with
        // 16-bit samples in host byte order. SPNG_ENCODE_FINALIZE also writes IEND, which
        // completes the file.
        rc = spng_encode_image(ctx, picture.samples.data(), picture.samples.size(), SPNG_FMT_PNG,
                               SPNG_ENCODE_FINALIZE);
    }
    if (rc != 0) {
        spng_ctx_free(ctx);
        fail(std::string("spng: ") + spng_strerror(rc));
    }
    std::size_t size = 0;
    int error = 0;
    // The buffer passes to the caller here, so it outlives the context freed on the next line and
    // is released with free once copied.
    auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
    spng_ctx_free(ctx);
    if (buffer == nullptr) fail("spng_get_png_buffer");
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Gives the signature and IHDR and stops there: 8 + 25 = 33 bytes, with no image data and no IEND.
// The size can thus be huge without any pixels being allocated.
Bytes png_header_only(std::uint32_t width, std::uint32_t height, PngColor color, std::uint8_t bit_depth) {
    Bytes out(png_signature, png_signature + 8);
    Bytes ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.push_back(bit_depth);
    ihdr.push_back(static_cast<std::uint8_t>(color));
    // Compression method, filter method and interlace method, each 0: deflate, the standard
    // filters, not interlaced.
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(0);
    put_chunk(out, "IHDR", ihdr);
    return out;
}

// Joins two still PNGs into a two-frame animation. Size, colour type, palette and transparency
// come from the first file; of the second only the IDAT data is used, so it must have the same
// dimensions, colour type, bit depth and interlacing, or its data would be decoded wrongly.
Bytes make_apng(const Bytes& first, const Bytes& second) {
    const auto first_chunks = png_chunks(first);
    const auto second_chunks = png_chunks(second);
    const Bytes& ihdr = first_chunks.at(0).data;
    // fcTL and fdAT chunks share a single counter that has to rise without gaps in file order.
    // With one IDAT in the second file the numbers are fcTL 0, fcTL 1, fdAT 2.
    std::uint32_t sequence = 0;
    const auto frame_control = [&](Bytes& out) {
        Bytes fctl;
        put_be32(fctl, sequence++);
        fctl.insert(fctl.end(), ihdr.begin(), ihdr.begin() + 8);  // width, height
        put_be32(fctl, 0);                                          // x offset
        put_be32(fctl, 0);                                          // y offset
        put_be16(fctl, 1);                                          // delay numerator
        put_be16(fctl, 10);                                         // delay denominator
        fctl.push_back(0);                                          // dispose: none
        fctl.push_back(0);                                          // blend: source
        put_chunk(out, "fcTL", fctl);
    };
    Bytes out(png_signature, png_signature + 8);
    put_chunk(out, "IHDR", ihdr);
    // acTL must stand before the first IDAT for the file to count as animated.
    Bytes actl;
    put_be32(actl, 2);  // frames
    put_be32(actl, 0);  // plays forever
    put_chunk(out, "acTL", actl);
    for (const auto& chunk : first_chunks) {
        if (chunk.type == "PLTE" || chunk.type == "tRNS") put_chunk(out, chunk.type.c_str(), chunk.data);
    }
    // An fcTL ahead of IDAT makes the ordinary image the first frame of the animation; without it
    // the image would be just a fallback for decoders that don't know APNG.
    frame_control(out);
    for (const auto& chunk : first_chunks) {
        if (chunk.type == "IDAT") put_chunk(out, "IDAT", chunk.data);
    }
    frame_control(out);
    for (const auto& chunk : second_chunks) {
        if (chunk.type != "IDAT") continue;
        // An fdAT is an IDAT with a 4-byte sequence number in front, so the compressed bytes are
        // carried over unchanged.
        Bytes fdat;
        put_be32(fdat, sequence++);
        fdat.insert(fdat.end(), chunk.data.begin(), chunk.data.end());
        put_chunk(out, "fdAT", fdat);
    }
    put_chunk(out, "IEND", {});
    return out;
}

// Finds where the data of the first chunk of this type lies in the file, excluding length, type
// and CRC. For IHDR that is offset 16 and size 13. Changing bytes there leaves the CRC stale, and
// with_png_checksums rebuilds it.
FilePlace png_chunk_data(const Bytes& png, const char type[4]) {
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = get_be32(png, at);
        if (std::memcmp(png.data() + at + 4, type, 4) == 0) return {at + 8, length};
        at += 12 + length;
    }
    fail(std::string("no chunk ") + std::string(type, 4));
}

// Rewrites a PNG so that its compressed stream sits in exactly two IDAT chunks, the second holding
// the last tail bytes. A 100-byte stream with tail 4 becomes 96 and 4, and those 4 are the zlib
// stream's Adler-32 checksum.
Bytes split_png_data(const Bytes& png, std::size_t tail) {
    Bytes stream;
    for (const auto& chunk : png_chunks(png)) {
        if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
    }
    // Rejecting both ends keeps the two parts non-empty.
    if (tail == 0 || tail >= stream.size()) fail("split_png_data: tail");
    // An iterator into stream, which must not grow or shrink from here on.
    const auto split = stream.end() - static_cast<std::ptrdiff_t>(tail);
    Bytes out(png_signature, png_signature + 8);
    bool written = false;
    for (const auto& chunk : png_chunks(png)) {
        // Other chunks keep their places. The two new IDATs go where the first old one stood, and
        // later IDATs are dropped because their bytes are already in stream.
        if (chunk.type != "IDAT") {
            put_chunk(out, chunk.type.c_str(), chunk.data);
        } else if (!written) {
            put_chunk(out, "IDAT", Bytes(stream.begin(), split));
            put_chunk(out, "IDAT", Bytes(split, stream.end()));
            written = true;
        }
    }
    return out;
}

// Reading the chunks and writing them again gives each one a CRC that fits its present data. The
// signature is written afresh, and stray bytes after the last chunk are not carried over.
Bytes with_png_checksums(const Bytes& png) {
    Bytes out(png_signature, png_signature + 8);
    for (const auto& chunk : png_chunks(png)) put_chunk(out, chunk.type.c_str(), chunk.data);
    return out;
}

// ---- JPEG ----

namespace {

struct JpegEncodeErrors {
    jpeg_error_mgr manager;
};

// A fixture that libjpeg refuses is a bug in the test; unwinding through C
// frames is not an option, so the test program stops here.
[[noreturn]] void stop_on_jpeg_error(j_common_ptr info) {
    // The message has to be formatted from the error state in info, since libjpeg's default
    // error_exit, which would print it and leave the program, is replaced by this function.
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    std::fprintf(stderr, "fixture: libjpeg: %s\n", message);
    std::abort();
}

}  // namespace

Bytes encode_jpeg(const JpegPicture& picture) {
    jpeg_compress_struct info{};
    JpegEncodeErrors errors{};
    // The error manager must be in place before jpeg_create_compress, which can itself report an
    // error. jpeg_std_error fills in the defaults, so error_exit is overridden after it.
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = stop_on_jpeg_error;
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the output and enlarges it as needed. Both
    // variables are written to later, so they must stay alive until compression finishes.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = picture.width;
    info.image_height = picture.height;
    int components = 3;
    switch (picture.color) {
        case JpegColor::gray:
            info.in_color_space = JCS_GRAYSCALE;
            components = 1;
            break;
        case JpegColor::rgb: info.in_color_space = JCS_RGB; break;
        case JpegColor::cmyk:
        case JpegColor::ycck:
            info.in_color_space = JCS_CMYK;
            components = 4;
            break;
    }
    info.input_components = components;
    // Derives the file's colour space and tables from in_color_space and input_components, so
    // those come first. Settings changed below would be overwritten if this call came after them.
    jpeg_set_defaults(&info);
    // CMYK input is stored as CMYK by default, so YCCK has to be asked for. This call also resets
    // the Adobe marker flag and the sampling factors, hence its place before both are set.
    if (picture.color == JpegColor::ycck) jpeg_set_colorspace(&info, JCS_YCCK);
    if (picture.color == JpegColor::cmyk || picture.color == JpegColor::ycck) {
        info.write_Adobe_marker = picture.adobe_marker ? TRUE : FALSE;
    }
    // TRUE holds the quantisation values to 255, the limit for baseline JPEG, even at low quality.
    jpeg_set_quality(&info, picture.quality, TRUE);
    // No chroma subsampling, so flat 8x8 blocks come back nearly exact.
    for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    // The scan script depends on the number of components and the colour space, so it is built
    // once those are final.
    if (picture.progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(components);
    while (info.next_scanline < info.image_height) {
        // Rows are packed without padding: at width 16 in RGB the stride is 48, and row 2 starts
        // at byte 96. jpeg_write_scanlines advances next_scanline, which drives the loop.
        JSAMPROW row = const_cast<JSAMPROW>(picture.samples.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Flushes the last bytes and stores the final buffer and size, so the copy can't be made
    // earlier. Destroying the compressor doesn't free the buffer; that remains to be done with
    // free.
    jpeg_finish_compress(&info);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

// ---- GIF ----

namespace {

// Output callback for giflib: UserData is the vector given to EGifOpen. Returning the full length
// reports success; a smaller number would count as a write error.
int write_gif(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// Returns null for an empty palette, which giflib takes as no colour table. Otherwise the caller
// owns the map and frees it with GifFreeMapObject.
ColorMapObject* make_color_map(const Bytes& palette) {
    if (palette.empty()) return nullptr;
    int count = static_cast<int>(palette.size() / 3);
    // GIF colour tables have a power of two as their size, at least 2. A palette of 5 colours
    // grows 2, 4, 8 and gets three black entries at the end; indices into the original colours
    // stay valid.
    int size = 2;
    while (size < count) size *= 2;
    Bytes padded = palette;
    padded.resize(static_cast<std::size_t>(size) * 3, 0);
    ColorMapObject* map = GifMakeMapObject(size, reinterpret_cast<const GifColorType*>(padded.data()));
    if (map == nullptr) fail("GifMakeMapObject");
    return map;
}

// Rows of an interlaced frame are stored in four passes.
std::vector<int> stored_row_order(int height, bool interlaced) {
    std::vector<int> rows;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    // For height 10 the passes give 0 8, then 4, then 2 6, then 1 3 5 7 9. Every row occurs once.
    const int start[4] = {0, 4, 2, 1};
    const int step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = start[pass]; y < height; y += step[pass]) rows.push_back(y);
    }
    return rows;
}

}  // namespace

Bytes encode_gif(const GifPicture& picture) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write_gif, &error);
    if (gif == nullptr) fail("EGifOpen");
    // Selects GIF89a, which the graphics control extension needs. It has to precede the screen
    // descriptor, because the version is written with it.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = make_color_map(picture.palette);
    bool ok = EGifPutScreenDesc(gif, picture.width, picture.height, 8, 0, global) == GIF_OK;
    // giflib made its own copy of the table, so this one can go whether or not the call succeeded.
    // A null map is accepted.
    GifFreeMapObject(global);
    for (const GifFrame& frame : picture.frames) {
        if (!ok) break;
        // A negative index means no transparent colour; the frame then gets no control block and
        // so no delay either. The block applies to the image that follows it, so it is written
        // before the image descriptor.
        if (frame.transparent >= 0) {
            GraphicsControlBlock control{};
            control.DisposalMode = DISPOSAL_UNSPECIFIED;
            control.DelayTime = 10;
            control.TransparentColor = frame.transparent;
            GifByteType block[4];
            const std::size_t length = EGifGCBToExtension(&control, block);
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), block) == GIF_OK;
        }
        ColorMapObject* local = make_color_map(frame.palette);
        ok = ok && EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, local) ==
                       GIF_OK;
        GifFreeMapObject(local);
        // EGifPutLine stores lines in the order it receives them, even for an interlaced frame.
        // The picture's rows run from top to bottom, so the reordering happens here by choosing
        // which row to send next.
        for (const int y : stored_row_order(frame.height, frame.interlaced)) {
            if (!ok) break;
            auto* row = const_cast<GifPixelType*>(frame.indices.data() + static_cast<std::size_t>(y) * frame.width);
            ok = EGifPutLine(gif, row, frame.width) == GIF_OK;
        }
        // giflib keeps a copy of the local colour table and forgets it,
        // unfreed, at the next frame.
        GifFreeMapObject(gif->Image.ColorMap);
        // EGifCloseFile frees a map that is still set here, so clearing the pointer prevents a
        // second free.
        gif->Image.ColorMap = nullptr;
    }
    // Closing releases gif, so its error code is saved first. The message uses the close error if
    // writing had gone well, and the saved one otherwise.
    const int last_error = gif->Error;
    if (EGifCloseFile(gif, &error) != GIF_OK || !ok) fail("giflib error " + std::to_string(ok ? error : last_error));
    return out;
}

// ---- WebP ----

namespace {

Bytes encode_webp(std::uint32_t width, std::uint32_t height, int channels, const Bytes& pixels, bool lossless,
                  float quality) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) fail("WebPConfigInit");
    config.lossless = lossless ? 1 : 0;
    // Keeps the colour of fully transparent pixels; by default the encoder may change it to
    // compress better, and the pixels would no longer match the input.
    config.exact = 1;
    config.quality = quality;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) fail("WebPPictureInit");
    // Keeps the pixels as ARGB on import. Going through YUV first would lose precision and spoil
    // lossless output.
    picture.use_argb = 1;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    const int stride = static_cast<int>(width) * channels;
    // Importing allocates the picture's pixel memory from width and height, which must be set
    // before. Any channel count other than 4 is read as RGB.
    const int imported = channels == 4 ? WebPPictureImportRGBA(&picture, pixels.data(), stride)
                                       : WebPPictureImportRGB(&picture, pixels.data(), stride);
    if (!imported) fail("WebPPictureImport");
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const int ok = WebPEncode(&config, &picture);
    // The picture and the writer are both released before ok is tested, so a failed encode leaks
    // neither.
    WebPPictureFree(&picture);
    Bytes out(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    if (!ok) fail("WebPEncode");
    return out;
}

}  // namespace

Bytes encode_webp_lossless(std::uint32_t width, std::uint32_t height, int channels, const Bytes& pixels) {
    // In lossless mode quality sets the effort spent on compression, not the loss; 100 is the
    // highest.
    return encode_webp(width, height, channels, pixels, true, 100.0f);
}

Bytes encode_webp_lossy(std::uint32_t width, std::uint32_t height, int channels, const Bytes& pixels, float quality) {
    return encode_webp(width, height, channels, pixels, false, quality);
}

// Takes full-canvas RGBA frames shown for 100 ms each. The encoder may store just the changed
// rectangle of a frame, so the layout inside the file is its own choice; make_webp_animation is
// the way to fix rectangles and blending.
Bytes encode_webp_animation(std::uint32_t width, std::uint32_t height, const std::vector<Bytes>& frames) {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) fail("WebPAnimEncoderOptionsInit");
    // Without mixing, frames stay in the mode given by config, so the lossless setting below
    // holds.
    options.allow_mixed = 0;
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(static_cast<int>(width), static_cast<int>(height), &options);
    if (encoder == nullptr) fail("WebPAnimEncoderNew");
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    config.exact = 1;
    int timestamp = 0;
    bool ok = true;
    for (const Bytes& frame : frames) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = static_cast<int>(width);
        picture.height = static_cast<int>(height);
        // After a failure the remaining calls are skipped through ok, while the loop still frees
        // each picture.
        ok = ok && WebPPictureImportRGBA(&picture, frame.data(), static_cast<int>(width) * 4);
        ok = ok && WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    // A null picture ends the sequence, and its timestamp sets how long the last frame lasts. Two
    // frames start at 0 and 100, and the closing 200 gives the second one 100 ms.
    ok = ok && WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    ok = ok && WebPAnimEncoderAssemble(encoder, &data);
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    if (!ok) fail("WebPAnimEncoder");
    return out;
}

// Assembles an animation from separately encoded stills, so that position, size and blending of a
// frame are exactly as given. WebP stores even offsets only, and the muxer rounds an odd one down:
// 3 becomes 2.
Bytes make_webp_animation(std::uint32_t width, std::uint32_t height, const std::vector<WebpFrame>& frames) {
    WebPMux* mux = WebPMuxNew();
    if (mux == nullptr) fail("WebPMuxNew");
    bool ok = WebPMuxSetCanvasSize(mux, static_cast<int>(width), static_cast<int>(height)) == WEBP_MUX_OK;
    // Background colour 0 and loop count 0, where 0 means repeating forever.
    WebPMuxAnimParams params{0, 0};
    ok = ok && WebPMuxSetAnimationParams(mux, &params) == WEBP_MUX_OK;
    for (const WebpFrame& frame : frames) {
        const Bytes still = encode_webp_lossless(frame.width, frame.height, 4, frame.pixels);
        WebPMuxFrameInfo info{};
        info.bitstream = {still.data(), still.size()};
        info.x_offset = static_cast<int>(frame.left);
        info.y_offset = static_cast<int>(frame.top);
        info.duration = 100;
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = WEBP_MUX_DISPOSE_NONE;
        info.blend_method = frame.blend ? WEBP_MUX_BLEND : WEBP_MUX_NO_BLEND;
        // The last argument asks the muxer to copy the bitstream. It is needed because still is
        // destroyed at the end of this iteration, well before the file is assembled.
        ok = ok && WebPMuxPushFrame(mux, &info, 1) == WEBP_MUX_OK;
    }
    WebPData data;
    WebPDataInit(&data);
    ok = ok && WebPMuxAssemble(mux, &data) == WEBP_MUX_OK;
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPMuxDelete(mux);
    if (!ok) fail("WebPMux");
    return out;
}

// ---- TIFF ----

namespace {

// The state behind the libtiff callbacks below. position may lie past the end of bytes: a read
// there gives nothing, and a write fills the gap with zeros.
struct MemoryFile {
    Bytes bytes;
    std::uint64_t position = 0;
};

tmsize_t memory_read(thandle_t handle, void* into, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    // The comparison comes first because the subtraction is unsigned and would wrap to a huge
    // number for a position past the end.
    const std::uint64_t left = file->position < file->bytes.size() ? file->bytes.size() - file->position : 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size)));
    std::memcpy(into, file->bytes.data() + file->position, n);
    file->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t memory_write(thandle_t handle, void* from, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    const auto n = static_cast<std::size_t>(size);
    // Grows the file only when the write reaches past its end. Writing inside it overwrites bytes
    // in place, which libtiff relies on when it goes back to fill in directory offsets.
    if (file->bytes.size() < file->position + n) file->bytes.resize(static_cast<std::size_t>(file->position + n));
    std::memcpy(file->bytes.data() + file->position, from, n);
    file->position += n;
    return size;
}

toff_t memory_seek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (whence == SEEK_SET) file->position = offset;
    // The offset is unsigned, so a backward seek arrives as a wrapped value, and the wrapping
    // addition still lands on the right position.
    if (whence == SEEK_CUR) file->position += offset;
    if (whence == SEEK_END) file->position = file->bytes.size() + offset;
    return file->position;
}

// Nothing to release: the MemoryFile belongs to the caller, who reads its bytes after TIFFClose.
int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Returning 0 says that mapping is not available, and libtiff falls back to memory_read.
int memory_map(thandle_t, void**, toff_t*) { return 0; }
void memory_unmap(thandle_t, void*, toff_t) {}

// Bytes of one pixel's samples; sub-byte depths only in contiguous strips.
std::size_t row_bytes(std::uint32_t width, std::uint16_t samples, std::uint16_t bits) {
    // Rounds up because a TIFF row begins on a byte boundary: 10 one-bit pixels need (10 + 7) / 8
    // = 2 bytes.
    return (static_cast<std::size_t>(width) * samples * bits + 7) / 8;
}

// Sets the tags of the current directory and writes its pixels; the caller completes the page with
// TIFFWriteDirectory. Tags have to be set before the first strip or tile is written, since libtiff
// fixes the layout at that point.
void write_page(TIFF* tiff, const TiffPicture& picture) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, picture.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, picture.samples_per_pixel);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, picture.sample_format);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, picture.photometric);
    // The predictor, LERC and PixarLog tags belong to a codec and are known to libtiff only once
    // that codec is chosen, so compression comes before them.
    if (TIFFSetField(tiff, TIFFTAG_COMPRESSION, picture.compression) != 1) {
        fail("this libtiff cannot write compression " + std::to_string(picture.compression));
    }
    // 1 means no predictor and is the default. Leaving it out also avoids setting the tag on
    // codecs that don't have it.
    if (picture.predictor != 1) TIFFSetField(tiff, TIFFTAG_PREDICTOR, picture.predictor);
    if (picture.lerc_add_compression != 0) {
        TIFFSetField(tiff, TIFFTAG_LERC_ADD_COMPRESSION, picture.lerc_add_compression);
    }
    if (picture.compression == COMPRESSION_PIXARLOG) {
        TIFFSetField(tiff, TIFFTAG_PIXARLOGDATAFMT, PIXARLOGDATAFMT_8BIT);
    }
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, picture.orientation);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 picture.separate_planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (picture.extra_sample != 0) {
        std::uint16_t extra[1] = {picture.extra_sample};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (!picture.colormap.empty()) {
        // The colour map is three runs, not triples: all reds, then greens, then blues. At 8 bits
        // it has 768 values, with green starting at 256 and blue at 512.
        const std::size_t n = picture.colormap.size() / 3;
        TIFFSetField(tiff, TIFFTAG_COLORMAP, picture.colormap.data(), picture.colormap.data() + n,
                     picture.colormap.data() + 2 * n);
    }
    // This is 0 for depths below 8 bits, so tiles and separate planes need samples of whole bytes.
    // Contiguous strips take their size from row_bytes instead.
    const std::size_t sample_bytes = picture.bits / 8u;
    const std::uint16_t spp = picture.samples_per_pixel;
    const std::size_t planes = picture.separate_planes ? spp : 1;
    // Samples per pixel within one strip or tile: a single one when planes are stored apart,
    // otherwise the whole pixel.
    const std::uint16_t per_unit = picture.separate_planes ? 1 : spp;
    // The samples of one plane (or all of them), rows from the top.
    const auto plane_rows = [&](std::size_t plane) {
        if (!picture.separate_planes) return picture.samples;
        Bytes out;
        const std::size_t pixel = spp * sample_bytes;
        for (std::size_t i = 0; i < picture.samples.size() / pixel; ++i) {
            // Picks one sample out of each interleaved pixel. For 8-bit RGB, plane 1 takes bytes
            // 1, 4, 7 and so on.
            const auto* at = picture.samples.data() + i * pixel + plane * sample_bytes;
            out.insert(out.end(), at, at + sample_bytes);
        }
        return out;
    };
    if (picture.tile_size != 0) {
        // Tiles are square here, and TIFF requires the side to be a multiple of 16.
        const std::uint32_t t = picture.tile_size;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, t);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, t);
        const std::size_t pixel = per_unit * sample_bytes;
        for (std::size_t plane = 0; plane < planes; ++plane) {
            const Bytes rows = plane_rows(plane);
            for (std::uint32_t y0 = 0; y0 < picture.height; y0 += t) {
                for (std::uint32_t x0 = 0; x0 < picture.width; x0 += t) {
                    // Tiles have full size even at the edges, and the part outside the picture
                    // stays zero. At width 20 with tiles of 16, the second tile holds 4 picture
                    // columns and 12 zero ones.
                    Bytes tile(static_cast<std::size_t>(t) * t * pixel, 0);
                    for (std::uint32_t y = y0; y < std::min(y0 + t, picture.height); ++y) {
                        for (std::uint32_t x = x0; x < std::min(x0 + t, picture.width); ++x) {
                            std::memcpy(tile.data() + ((y - y0) * t + (x - x0)) * pixel,
                                        rows.data() + (static_cast<std::size_t>(y) * picture.width + x) * pixel, pixel);
                        }
                    }
                    const auto tile_index = TIFFComputeTile(tiff, x0, y0, 0, static_cast<std::uint16_t>(plane));
                    if (TIFFWriteEncodedTile(tiff, tile_index, tile.data(), static_cast<tmsize_t>(tile.size())) < 0) {
                        fail("TIFFWriteEncodedTile");
                    }
                }
            }
        }
        return;
    }
    const std::uint32_t rows_per_strip =
        picture.rows_per_strip != 0 ? picture.rows_per_strip : TIFFDefaultStripSize(tiff, 0);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    const std::size_t stride = row_bytes(picture.width, per_unit, picture.bits);
    for (std::size_t plane = 0; plane < planes; ++plane) {
        const Bytes rows = plane_rows(plane);
        for (std::uint32_t y0 = 0; y0 < picture.height; y0 += rows_per_strip) {
            // The last strip may be shorter: height 10 with 4 rows per strip gives 4, 4 and 2.
            const std::uint32_t count = std::min(rows_per_strip, picture.height - y0);
            const auto strip = TIFFComputeStrip(tiff, y0, static_cast<std::uint16_t>(plane));
            auto* data = const_cast<std::uint8_t*>(rows.data() + y0 * stride);
            if (TIFFWriteEncodedStrip(tiff, strip, data, static_cast<tmsize_t>(count * stride)) < 0) {
                fail("TIFFWriteEncodedStrip");
            }
        }
    }
}

}  // namespace

Bytes encode_tiff(const TiffPicture& picture) {
    MemoryFile file;
    TIFF* tiff = TIFFClientOpen("fixture", "w", &file, memory_read, memory_write, memory_seek, memory_close,
                                memory_size, memory_map, memory_unmap);
    if (tiff == nullptr) fail("TIFFClientOpen");
    write_page(tiff, picture);
    // Finishes the page and leaves an empty directory behind, so a second write_page call sets its
    // tags from scratch.
    bool ok = TIFFWriteDirectory(tiff) == 1;
    if (ok && picture.add_second_page) {
        TiffPicture second;
        second.photometric = PHOTOMETRIC_MINISBLACK;
        second.samples_per_pixel = 1;
        second.samples = {77};
        write_page(tiff, second);
        ok = TIFFWriteDirectory(tiff) == 1;
    }
    // Closing can still write to file, so the bytes are taken only afterwards.
    TIFFClose(tiff);
    if (!ok) fail("TIFFWriteDirectory");
    return file.bytes;
}

// Locates the compressed data of the first strip, or the first tile, of the first page by letting
// libtiff parse the file. The vector is copied, so the caller's bytes stay untouched.
FilePlace tiff_first_strip(const Bytes& tiff) {
    MemoryFile file{tiff, 0};
    TIFF* in = TIFFClientOpen("fixture", "r", &file, memory_read, memory_write, memory_seek, memory_close,
                              memory_size, memory_map, memory_unmap);
    if (in == nullptr) fail("TIFFClientOpen for reading");
    const bool tiled = TIFFIsTiled(in) != 0;
    // Both arrays belong to libtiff and vanish with TIFFClose, so the first entries are copied
    // into place before closing.
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    const bool ok = TIFFGetField(in, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) == 1 &&
                    TIFFGetField(in, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) == 1;
    const FilePlace place = ok ? FilePlace{offsets[0], counts[0]} : FilePlace{};
    TIFFClose(in);
    if (!ok) fail("no strip offsets");
    return place;
}

// ---- OpenEXR ----

namespace {

// OpenEXR writes a provisional offset table, then the pixels, and seeks back to fill in the table.
// Writing therefore overwrites at position and extends the vector only when it runs past the end.
class MemoryOutput : public Imf::OStream {
public:
    MemoryOutput() : Imf::OStream("fixture") {}
    void write(const char c[], int n) override {
        const auto size = static_cast<std::size_t>(n);
        if (bytes.size() < position + size) bytes.resize(static_cast<std::size_t>(position + size));
        std::memcpy(bytes.data() + position, c, size);
        position += size;
    }
    uint64_t tellp() override { return position; }
    void seekp(uint64_t at) override { position = at; }

    Bytes bytes;
    std::uint64_t position = 0;
};

}  // namespace

Bytes encode_exr(const ExrPicture& picture) {
    // Box corners are inclusive, hence the - 1: origin -2 with width 5 covers -2 to 2.
    const Imath::Box2i window(Imath::V2i(picture.origin_x, picture.origin_y),
                              Imath::V2i(picture.origin_x + static_cast<int>(picture.width) - 1,
                                         picture.origin_y + static_cast<int>(picture.height) - 1));
    Imf::Header header(window, window);
    header.compression() = static_cast<Imf::Compression>(picture.compression);
    if (picture.tiled) header.setTileDescription(Imf::TileDescription(4, 4, Imf::ONE_LEVEL));
    // Half channels are written from half buffers, kept alive until written.
    std::vector<std::vector<Imath::half>> halves;
    Imf::FrameBuffer frame;
    for (const ExrChannel& channel : picture.channels) {
        header.channels().insert(channel.name, Imf::Channel(channel.half ? Imf::HALF : Imf::FLOAT));
        if (channel.half) {
            // Converts the floats to half. When halves grows, its inner vectors are moved and keep
            // their buffers, so pointers already stored in earlier slices stay valid.
            halves.emplace_back(channel.values.begin(), channel.values.end());
            // Slice::Make takes the address of the window's first pixel and shifts the base
            // itself, so an origin other than 0 needs no arithmetic here.
            frame.insert(channel.name, Imf::Slice::Make(Imf::HALF, halves.back().data(), window, sizeof(Imath::half),
                                                        sizeof(Imath::half) * picture.width));
        } else {
            // Float channels are not copied: the slice points into picture, which outlives the
            // writing.
            frame.insert(channel.name, Imf::Slice::Make(Imf::FLOAT, channel.values.data(), window, sizeof(float),
                                                        sizeof(float) * picture.width));
        }
    }
    MemoryOutput out;
    if (picture.add_second_part) {
        // Scan lines only: the first part is the picture, the second one the
        // decoder must never show.
        // The parts share their display window; the second's data is one pixel.
        Imf::Header second(window, Imath::Box2i(window.min, window.min));
        for (const char* name : {"R", "G", "B"}) second.channels().insert(name, Imf::Channel(Imf::FLOAT));
        // Parts in a multi-part file need distinct names and an explicit type.
        header.setName("first");
        header.setType(Imf::SCANLINEIMAGE);
        second.setName("second");
        second.setType(Imf::SCANLINEIMAGE);
        const Imf::Header headers[] = {header, second};
        Imf::MultiPartOutputFile file(out, headers, 2);
        Imf::OutputPart first_part(file, 0);
        first_part.setFrameBuffer(frame);
        first_part.writePixels(static_cast<int>(picture.height));
        const Imath::Box2i pixel = second.dataWindow();
        float value = 0.75f;
        Imf::FrameBuffer second_frame;
        for (const char* name : {"R", "G", "B"}) {
            // The data window is one pixel, so three channels can read the same float.
            second_frame.insert(name, Imf::Slice::Make(Imf::FLOAT, &value, pixel, sizeof(float), sizeof(float)));
        }
        Imf::OutputPart second_part(file, 1);
        second_part.setFrameBuffer(second_frame);
        second_part.writePixels(1);
    } else if (picture.tiled) {
        Imf::TiledOutputFile file(out, header, 0);
        file.setFrameBuffer(frame);
        // Tile ranges are inclusive, so the last index is the count less one.
        file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
    } else {
        Imf::OutputFile file(out, header, 0);
        file.setFrameBuffer(frame);
        file.writePixels(static_cast<int>(picture.height));
    }
    // The file objects above end with their blocks, and their destructors write the final offset
    // table into out. Taking the bytes inside a block would miss it.
    return out.bytes;
}

// ---- QOI ----

Bytes encode_qoi(std::uint32_t width, std::uint32_t height, int channels, const Bytes& pixels) {
    // Pixels are packed rows of 3 or 4 bytes per pixel, as channels says. QOI_SRGB is just a note
    // in the header and doesn't change how pixels are encoded.
    qoi_desc desc{width, height, static_cast<unsigned char>(channels), QOI_SRGB};
    int size = 0;
    auto* encoded = static_cast<std::uint8_t*>(qoi_encode(pixels.data(), &desc, &size));
    if (encoded == nullptr) fail("qoi_encode");
    Bytes out(encoded, encoded + size);
    // qoi_encode allocates the result with malloc and leaves it to the caller.
    std::free(encoded);
    return out;
}

}  // namespace kromadot::testing
