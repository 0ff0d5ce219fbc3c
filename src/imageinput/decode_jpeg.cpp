// JPEG through libjpeg-turbo, read from the source through a small buffer of
// our own as the library asks for more.
//
// Reads baseline, extended and progressive JPEGs with Huffman or arithmetic
// coding: grayscale as gray8, YCbCr and RGB as RGB8, and CMYK and YCCK as
// RGB8 the way viewers show them. Files with an Adobe marker store CMYK
// inverted (255 = no ink), as Photoshop writes them; files without one store
// it plainly. No colour profile is applied.
//
// Refused: 12-bit and lossless JPEGs (this libjpeg build decodes 8-bit
// lossy data only), files with an unknown component layout and progressive
// files of more than 500 scans. A file cut
// short is an error: libjpeg would otherwise pad it with grey. Limits:
// libjpeg's working memory is held to what the decoded picture leaves of the
// allowance; what follows the end-of-image marker is never read.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <climits>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "imageinput/decoders.hpp"
#include "imageinput/row_sink.hpp"

namespace kromadot {

namespace {

// libjpeg's view of the source: the manager it calls when its buffer runs
// dry, and that buffer.
struct JpegInput {
    jpeg_source_mgr manager;  // first, so libjpeg's pointer to it is a pointer to us
    ByteSource* source = nullptr;
    bool failed = false;  // a read failed in the operating system
    int os_code = 0;      // its code
    bool started = false;
    JOCTET buffer[4096];
};

struct JpegErrors {
    jpeg_error_mgr manager;  // first, so libjpeg's pointer to it is a pointer to us
    std::jmp_buf jump;
    int code = 0;
    char message[JMSG_LENGTH_MAX] = {};
};

// Everything the guarded steps touch. All of it is trivially destructible,
// so a longjmp out of a step skips no destructor.
struct JpegRun {
    jpeg_decompress_struct info;
    JpegErrors errors;
    jpeg_progress_mgr progress;  // counts the scans
    JpegInput input;
    unsigned char* out = nullptr;  // the decoded picture, rows of `stride` bytes
    const RowSink* sink = nullptr;  // told of each finished row, when there is one
    std::size_t stride = 0;
    unsigned char* row = nullptr;  // one CMYK row, when converting
    bool cmyk = false;
    JDIMENSION width = 0;  // what the header promised
    JDIMENSION height = 0;
    int components = 0;
};

// Not libjpeg codes: the output did not match the header; too many scans.
constexpr int unexpected_output = -1;
constexpr int too_many_scans = -2;

// A progressive file may repeat scans without end, each a few bytes long and
// each a pass over every block of the picture: a small file could keep the
// decoder busy for minutes. Writers use a few dozen scans at most; beyond
// this many the file is refused, the safeguard libjpeg-turbo's own tools use.
constexpr int max_scans = 500;

[[noreturn]] void stop_decoding(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    errors->code = errors->manager.msg_code;
    (*errors->manager.format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings are dropped (many files in use carry small defects viewers
// ignore), except running out of data: that one means the rest of the
// picture would be made up.
void on_message(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) stop_decoding(info);
}

void no_output(j_common_ptr) {}

void count_scans(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number <= max_scans) return;
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    errors->code = too_many_scans;
    std::longjmp(errors->jump, 1);
}

void no_source_action(j_decompress_ptr) {}

// The next piece of the source into the buffer; false at its end, or when
// the read failed (os_code set).
bool refill(JpegInput& input) {
    auto n = read_some(*input.source, input.buffer, sizeof input.buffer);
    if (!n) {
        input.failed = true;
        input.os_code = n.error().os_code;
        return false;
    }
    input.manager.next_input_byte = input.buffer;
    input.manager.bytes_in_buffer = *n;
    return *n > 0;
}

boolean fill_input_buffer(j_decompress_ptr info) {
    auto* input = reinterpret_cast<JpegInput*>(info->src);
    if (refill(*input)) {
        input->started = true;
        return TRUE;
    }
    if (input->failed) ERREXIT(info, JERR_FILE_READ);
    if (!input->started) ERREXIT(info, JERR_INPUT_EMPTY);
    // The end of the file before the end of the picture: the warning stops
    // the decoding (on_message). Should it ever return, the library finds
    // an end-of-image marker, as from its own sources.
    WARNMS(info, JWRN_JPEG_EOF);
    input->buffer[0] = 0xFF;
    input->buffer[1] = JPEG_EOI;
    input->manager.next_input_byte = input->buffer;
    input->manager.bytes_in_buffer = 2;
    return TRUE;
}

// Whether `count` bytes past the buffer could be skipped: markers the
// decoder does not use are passed over without reading them.
bool skip_source(JpegInput& input, std::uint64_t count) {
    auto moved = seek_to(*input.source, current_offset(*input.source) + count);
    if (!moved) {
        input.failed = true;
        input.os_code = moved.error().os_code;
        return false;
    }
    input.manager.bytes_in_buffer = 0;
    return true;
}

void skip_input_data(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    auto* input = reinterpret_cast<JpegInput*>(info->src);
    const auto wanted = static_cast<std::size_t>(count);
    if (wanted <= input->manager.bytes_in_buffer) {
        input->manager.next_input_byte += wanted;
        input->manager.bytes_in_buffer -= wanted;
        return;
    }
    if (!skip_source(*input, wanted - input->manager.bytes_in_buffer)) ERREXIT(info, JERR_FILE_READ);
}

void step_read_header(JpegRun& run) {
    jpeg_create_decompress(&run.info);
    run.progress.progress_monitor = count_scans;
    run.info.progress = &run.progress;
    run.input.manager.init_source = no_source_action;
    run.input.manager.fill_input_buffer = fill_input_buffer;
    run.input.manager.skip_input_data = skip_input_data;
    run.input.manager.resync_to_restart = jpeg_resync_to_restart;
    run.input.manager.term_source = no_source_action;
    run.input.manager.next_input_byte = nullptr;
    run.input.manager.bytes_in_buffer = 0;
    run.info.src = &run.input.manager;
    jpeg_read_header(&run.info, TRUE);
}

std::uint8_t ink_to_light(unsigned ink, unsigned black) {
    return static_cast<std::uint8_t>(((255 - ink) * (255 - black) + 127) / 255);
}

void step_decode(JpegRun& run) {
    jpeg_start_decompress(&run.info);
    if (run.info.output_width != run.width || run.info.output_height != run.height ||
        run.info.output_components != run.components) {
        run.errors.code = unexpected_output;
        return;
    }
    const bool inverted = run.info.saw_Adobe_marker != 0;
    while (run.info.output_scanline < run.info.output_height) {
        unsigned char* target = run.out + run.info.output_scanline * run.stride;
        JSAMPROW rows[1] = {run.cmyk ? run.row : target};
        if (jpeg_read_scanlines(&run.info, rows, 1) != 1) {
            run.errors.code = JWRN_JPEG_EOF;
            return;
        }
        if (run.cmyk) {
            for (JDIMENSION x = 0; x < run.info.output_width; ++x) {
                const unsigned char* ink = run.row + 4 * x;
                const unsigned k = inverted ? 255u - ink[3] : ink[3];
                for (int c = 0; c < 3; ++c) target[3 * x + c] = ink_to_light(inverted ? 255u - ink[c] : ink[c], k);
            }
        }
        rows_done(run.sink, run.info.output_scanline);
    }
}

// The one place that catches libjpeg's longjmp. Its only locals are the
// reference and the function pointer.
bool run_guarded(JpegRun& run, void (*step)(JpegRun&)) {
    if (setjmp(run.errors.jump) != 0) return false;
    step(run);
    return true;
}

struct DestroyOnExit {
    jpeg_decompress_struct* info;
    ~DestroyOnExit() { jpeg_destroy_decompress(info); }
};

DecodeError jpeg_failure(const JpegRun& run) {
    const JpegErrors& errors = run.errors;
    switch (errors.code) {
        case JERR_FILE_READ: return {DecodeErrorKind::io, {}, run.input.os_code};
        case JWRN_JPEG_EOF:
        case JERR_INPUT_EMPTY:
        case JERR_INPUT_EOF: return truncated_error();
        case JERR_OUT_OF_MEMORY:
        case JERR_NO_BACKING_STORE: return memory_limit_error();
        case JERR_BAD_PRECISION:
        case JERR_SOF_UNSUPPORTED:
        case JERR_NOT_COMPILED: return unsupported_feature(errors.message);
        case too_many_scans: return unsupported_feature("more than " + std::to_string(max_scans) + " scans");
        default: return format_error(errors.message);
    }
}

}  // namespace

DecodeResult<DecodedPicture> decode_jpeg(ByteSource& source, const Limits& limits) {
    return feed_jpeg(source, limits, nullptr);
}

DecodeResult<DecodedPicture> feed_jpeg(ByteSource& source, const Limits& limits, const RowSink* sink) {
    JpegRun run{};
    run.info.err = jpeg_std_error(&run.errors.manager);
    run.errors.manager.error_exit = stop_decoding;
    run.errors.manager.emit_message = on_message;
    run.errors.manager.output_message = no_output;
    run.input.source = &source;
    const DestroyOnExit destroy{&run.info};

    if (!run_guarded(run, step_read_header)) return unexpected(jpeg_failure(run));

    SampleFormat sample_format = SampleFormat::rgb8;
    switch (run.info.jpeg_color_space) {
        case JCS_GRAYSCALE:
            run.info.out_color_space = JCS_GRAYSCALE;
            sample_format = SampleFormat::gray8;
            break;
        case JCS_YCbCr:
        case JCS_RGB: run.info.out_color_space = JCS_RGB; break;
        case JCS_CMYK:
        case JCS_YCCK:
            run.info.out_color_space = JCS_CMYK;
            run.cmyk = true;
            break;
        default:
            return unexpected(unsupported_feature("colour space with " + std::to_string(run.info.num_components) +
                                                  " components"));
    }
    const std::uint32_t width = run.info.image_width;
    const std::uint32_t height = run.info.image_height;
    auto working = reserve_decoded(width, height, sample_format, limits);
    if (!working) return pass_on(working);
    // 0 would mean "no limit" to libjpeg.
    run.info.mem->max_memory_to_use =
        static_cast<long>(std::clamp<std::uint64_t>(*working, 1, static_cast<std::uint64_t>(LONG_MAX)));

    DecodedPicture picture = make_picture(width, height, sample_format);
    std::vector<unsigned char> cmyk_row(run.cmyk ? static_cast<std::size_t>(width) * 4 : 0);
    run.out = begin_rows(sink, picture);
    run.sink = sink;
    run.stride = static_cast<std::size_t>(width) * bytes_per_pixel(sample_format);
    run.row = cmyk_row.data();
    run.width = width;
    run.height = height;
    run.components = run.cmyk ? 4 : static_cast<int>(channels_of(sample_format));
    if (!run_guarded(run, step_decode)) return unexpected(jpeg_failure(run));
    if (run.errors.code == JWRN_JPEG_EOF) return unexpected(truncated_error());
    if (run.errors.code == unexpected_output) return unexpected(format_error("unexpected output size"));
    return picture;
}

}  // namespace kromadot
