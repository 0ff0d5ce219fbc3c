#include "cli/convert.hpp"

#include <system_error>
#include <utility>

#include "common/fatal.hpp"
#include "output/clipboard.hpp"
#include "output/userdata.hpp"
#include "reduce/picture_checks.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

namespace {

// What the decoder loaded, once it has ended.
Expected<void, LoadError>& finish_decoding(Decoding& decoding) {
    if (decoding.thread.joinable()) decoding.thread.join();
    return *decoding.loaded;
}

}  // namespace

void start_decoding(Decoding& decoding, std::string_view path, DecoderThread thread) {
    const auto decode = [&decoding, path] {
        decoding.loaded.emplace(feed_picture(path, decoding.feed));
        end_feed(decoding.feed);
    };
    if (thread == DecoderThread::own) {
        try {
            decoding.thread = std::jthread(decode);
            return;
        } catch (const std::system_error&) {
            // No second thread to be had: the whole load first, the same way.
        }
    }
    decode();
}

Expected<void, LoadError> convert_fed_picture(ConversionJob job, Decoding& decoding, DitherMethod method) {
    std::optional<RgbRaster> fed = wait_for_picture(decoding.feed);
    if (!fed) {
        Expected<void, LoadError>& loaded = finish_decoding(decoding);
        if (!loaded) return unexpected(std::move(loaded).error());
        fatal("a picture was loaded but never handed on");
    }
    // The raster belongs to this thread from here on; whatever the decoder
    // meets, it is released only after the decoder has ended. A decoding
    // that fails stops the dithering at the rows it never gave.
    job.width = fed->width;
    job.height = fed->height;
    job.source = std::move(*fed);
    // Nothing reads the source raster afterwards, so the result is written
    // over it (it fits: a fed picture is exactly its size): one
    // picture-sized buffer less to ask for and fill, and the text reads its
    // rows there.
    if (!source_fits_result(job)) fatal("a fed picture does not fill its raster");
    // Every check the text makes is made now, before the clipboard is
    // touched.
    const UserdataWriting text = begin_userdata(job, job.source);
    RowFlow flow;
    flow.source_ready = [&feed = decoding.feed](std::uint32_t rows) { return wait_for_rows(feed, rows); };
    std::uint32_t rows_done = 0;
    const auto failure = copy_to_clipboard_in_pieces(
        [&](const TextSink& sink) {
            flow.result_ready = [&](std::uint32_t rows) {
                rows_done = rows;
                continue_userdata(*text, sink, rows);
            };
            job = method == DitherMethod::ordered ? bayer_dither(std::move(job), SourceRaster::overwrite, flow)
                                                  : diffuse_error(std::move(job), SourceRaster::overwrite, flow);
            if (!finish_decoding(decoding)) return false;
            // A decoder that reports success short of its last row would
            // leave rows undithered in the text.
            if (rows_done != job.height) fatal("the picture was loaded, but not every row of it was dithered");
            end_userdata(*text, sink);
            job = ConversionJob{};  // before the clipboard's own memory is asked for
            return true;
        },
        userdata_size_hint(*text));
    // Whatever the clipboard did, a picture that could not be read is the
    // answer; the helper, if it ran, never took its text.
    Expected<void, LoadError>& loaded = finish_decoding(decoding);
    if (!loaded) return unexpected(std::move(loaded).error());
    if (failure) end_on_clipboard_error(*failure);
    return {};
}

Expected<void, LoadError> convert_picture(ConversionJob job, std::string_view path, DitherMethod method,
                                          DecoderThread thread) {
    Decoding decoding;
    start_decoding(decoding, path, thread);
    return convert_fed_picture(std::move(job), decoding, method);
}

}  // namespace kromadot
