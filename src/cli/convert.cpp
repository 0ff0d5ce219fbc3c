#include "cli/convert.hpp"

#include <system_error>
#include <utility>

#include "common/fatal.hpp"
#include "common/phase_times.hpp"
#include "output/clipboard.hpp"
#include "output/userdata.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

namespace {

// What the decoder loaded, once it has ended.
Expected<void, LoadError> finish_decoding(Decoding& decoding) {
    if (decoding.thread.joinable()) decoding.thread.join();
    return std::move(*decoding.loaded);
}

// The job with the decoder's picture as its source.
ConversionJob with_source(ConversionJob job, RgbRaster picture) {
    job.width = picture.width;
    job.height = picture.height;
    job.source = std::move(picture);
    return job;
}

// A clipboard that fails is fatal: the run cannot end as asked.
[[noreturn]] void end_on_clipboard_error(const ClipboardError& error) {
    fatal("could not put the userdata on the clipboard: " + describe_clipboard_error(error));
}

TextSink into_stream(ClipboardStreamState& stream) {
    return [&stream](std::string_view piece) { return write_to_clipboard(stream, piece); };
}

// Dithers the job's source as the feed lets its rows through, the result
// written over it; each time more result rows are final, their text goes
// into the stream. How many rows were final at the end: short of the
// height when the picture could not be read to its end.
std::uint32_t dither_into_stream(ConversionJob& job, DitherMethod method, RowFeed& feed, UserdataWriter& text,
                                 ClipboardStreamState& stream) {
    const PhaseTimer timer("dithering");
    const TextSink sink = into_stream(stream);
    std::uint32_t rows_done = 0;
    RowFlow flow;
    flow.source_ready = [&feed](std::uint32_t rows) { return wait_for_rows(feed, rows); };
    flow.result_ready = [&](std::uint32_t rows) {
        rows_done = rows;
        continue_userdata(text, sink, rows);
    };
    job = method == DitherMethod::ordered ? bayer_dither(std::move(job), SourceRaster::overwrite, flow)
                                          : diffuse_error(std::move(job), SourceRaster::overwrite, flow);
    return rows_done;
}

}  // namespace

void decode_here(Decoding& decoding, std::string_view path) {
    const PhaseTimer timer("decoding");
    decoding.loaded.emplace(feed_picture(path, decoding.feed));
    end_feed(decoding.feed);
}

void start_decoding(Decoding& decoding, std::string_view path) {
    try {
        decoding.thread = std::jthread([&decoding, path] { decode_here(decoding, path); });
    } catch (const std::system_error&) {
        // No second thread to be had: the whole load first, the same way.
        decode_here(decoding, path);
    }
}

Expected<void, LoadError> convert_fed_picture(ConversionJob job, Decoding& decoding, DitherMethod method) {
    // The picture arrives: its raster, whose rows the decoder goes on
    // filling. The raster belongs to this thread from here on; whatever the
    // decoder meets, it is released only after the decoder has ended.
    std::optional<RgbRaster> picture = wait_for_picture(decoding.feed);
    if (!picture) {
        // The decoder ended without a picture: what it loaded is the answer.
        Expected<void, LoadError> loaded = finish_decoding(decoding);
        if (loaded) fatal("a picture was loaded but never handed on");
        return loaded;
    }
    job = with_source(std::move(job), std::move(*picture));

    // The text begins. Every check it makes is made now, before the
    // clipboard is touched; it reads the result rows where the dithering
    // puts them, over the source.
    const UserdataWriting text = begin_userdata(job, result_rows_over_source(job));

    // The clipboard opens as a stream: on Linux the helper starts, on
    // Windows the pieces are gathered. Should it fail, a picture that could
    // not be read is still the answer.
    Expected<ClipboardStream, ClipboardError> opened = open_clipboard_stream(userdata_size_hint(*text));
    if (!opened) {
        Expected<void, LoadError> loaded = finish_decoding(decoding);
        if (!loaded) return loaded;
        end_on_clipboard_error(opened.error());
    }
    ClipboardStream clipboard = std::move(*opened);

    // The rows are dithered as the decoder gives them and flow, as they
    // become final, into the text and on into the stream.
    const std::uint32_t rows_done = dither_into_stream(job, method, decoding.feed, *text, *clipboard);

    // The decoder is joined, and what it loaded decides, here alone: a
    // picture that could not be read is the answer, and its text is
    // withdrawn (the helper never takes it).
    Expected<void, LoadError> loaded = finish_decoding(decoding);
    if (!loaded) {
        static_cast<void>(withdraw_clipboard(std::move(clipboard)));
        return loaded;
    }
    // A decoder that reports success short of its last row would leave rows
    // undithered in the text.
    if (rows_done != job.height) fatal("the picture was loaded, but not every row of it was dithered");

    // The text ends, the job and its raster go (before the clipboard's own
    // memory is asked for), and the stream is committed.
    {
        const PhaseTimer timer("text end");
        end_userdata(*text, into_stream(*clipboard));
        job = ConversionJob{};
    }
    if (const auto failure = commit_clipboard(std::move(clipboard))) end_on_clipboard_error(*failure);
    return {};
}

Expected<void, LoadError> convert_picture(ConversionJob job, std::string_view path, DitherMethod method) {
    Decoding decoding;
    start_decoding(decoding, path);
    return convert_fed_picture(std::move(job), decoding, method);
}

}  // namespace kromadot
