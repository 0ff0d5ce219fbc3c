#include "cli/convert.hpp"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/fatal.hpp"
#include "imageinput/row_feed.hpp"
#include "output/clipboard.hpp"
#include "output/userdata.hpp"
#include "reduce/picture_checks.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

namespace {

ConversionJob dither(ConversionJob job, DitherMethod method, const RowFlow& flow) {
    // Nothing reads the source raster afterwards, so the result is written
    // over it: one picture-sized buffer less to ask for and fill.
    job = method == DitherMethod::ordered ? bayer_dither(std::move(job), SourceRaster::overwrite, flow)
                                          : diffuse_error(std::move(job), SourceRaster::overwrite, flow);
    job.source = RgbRaster{};  // in case it did not fit the result
    return job;
}

// load_picture on a thread of its own, giving its rows to the feed.
struct Decoding {
    RowFeed feed;
    std::optional<Expected<ConversionJob, LoadError>> loaded;
    std::thread thread;
};

void start_decoding(Decoding& decoding, std::string_view path) {
    try {
        decoding.thread = std::thread([&decoding, path] {
            decoding.loaded.emplace(load_picture(ConversionJob{}, path, &decoding.feed));
            end_feed(decoding.feed);
        });
    } catch (const std::system_error&) {
        // No second thread to be had: the whole load first.
        decoding.loaded.emplace(load_picture(ConversionJob{}, path));
        end_feed(decoding.feed);
    }
}

// What the decoder loaded, once it has ended.
Expected<ConversionJob, LoadError>& finish_decoding(Decoding& decoding) {
    if (decoding.thread.joinable()) decoding.thread.join();
    return *decoding.loaded;
}

#if !defined(_WIN32)
// The text goes to the clipboard helper as the dithering finishes its rows.
// The helper is started only now, once the picture's size is known: a file
// that cannot be opened or whose header is bad is reported before anything
// else, as ever. A picture that fails later has its text withdrawn.
Expected<void, LoadError> dither_onto_clipboard(ConversionJob job, Decoding& decoding, RowFlow flow,
                                                DitherMethod method) {
    // The result is written over the source (it fits: a fed picture is
    // exactly its size), so the text reads its rows there.
    if (!source_fits_result(job)) fatal("a picture read row by row does not fill its raster");
    const UserdataWriting text = begin_userdata(job, job.source);
    const auto failure = copy_to_clipboard_in_pieces([&](const TextSink& sink) {
        flow.result_ready = [&](std::uint32_t rows) { continue_userdata(*text, sink, rows); };
        job = dither(std::move(job), method, flow);
        if (!finish_decoding(decoding)) return false;
        end_userdata(*text, sink);
        return true;
    });
    // Whatever the clipboard did, a picture that could not be read is the
    // answer; the helper, if it ran, never took its text.
    Expected<ConversionJob, LoadError>& loaded = finish_decoding(decoding);
    if (!loaded) return unexpected(std::move(loaded).error());
    if (failure) end_on_clipboard_error(*failure);
    return {};
}
#endif

}  // namespace

Expected<void, LoadError> convert_picture(ConversionJob job, std::string_view path, DitherMethod method) {
    Decoding decoding;
    start_decoding(decoding, path);
    std::optional<RgbRaster> fed = wait_for_picture(decoding.feed);
    if (!fed) {
        // One step after another.
        Expected<ConversionJob, LoadError>& loaded = finish_decoding(decoding);
        if (!loaded) return unexpected(std::move(loaded).error());
        job.width = loaded->width;
        job.height = loaded->height;
        job.source = std::move(loaded->source);
        build_userdata(dither(std::move(job), method, {}));
        return {};
    }
    // The raster belongs to this thread from here on; whatever the decoder
    // meets, it is released only after the decoder has ended. A decoding
    // that fails stops the dithering at the rows it never gave.
    job.width = fed->width;
    job.height = fed->height;
    job.source = std::move(*fed);
    RowFlow flow;
    flow.source_ready = [&feed = decoding.feed](std::uint32_t rows) { return wait_for_rows(feed, rows); };
#if defined(_WIN32)
    // The Windows clipboard takes the text whole, so it is made after the dithering.
    job = dither(std::move(job), method, flow);
    Expected<ConversionJob, LoadError>& loaded = finish_decoding(decoding);
    if (!loaded) return unexpected(std::move(loaded).error());
    build_userdata(std::move(job));
    return {};
#else
    return dither_onto_clipboard(std::move(job), decoding, std::move(flow), method);
#endif
}

}  // namespace kromadot
