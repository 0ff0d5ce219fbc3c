// Ordered dithering in the vector loops: each pixel is shifted by its entry
// of the 8x8 Bayer matrix (minus 32, the same for all three channels),
// clamped to 0..255 and searched. The rule it keeps: no pixel affects
// another, so each is read from the source and written to the result
// directly, its own place written only after it has been read; the result
// may therefore be the source itself. Every byte is the one bayer_portable
// writes. Row by row on one thread, or in bands of rows on several
// (BayerChain), told to the flow in order either way.
//
// Part of the vector loops (dither_loops.hpp): internal, and included inside
// each instruction set's target region, after vector_prologue.hpp.
#pragma once

#include "reduce/vector_prologue.hpp"  // first: every header the loops use
#include "reduce/vector_search.hpp"

namespace kromadot {
namespace {

// Three source bytes as 16-bit red, green, blue, 0 (in the low half).
[[gnu::always_inline]] inline __m128i packed_from_bytes(const std::uint8_t* rgb) {
    const std::uint32_t bits = std::uint32_t{rgb[0]} | (std::uint32_t{rgb[1]} << 8) | (std::uint32_t{rgb[2]} << 16);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<std::int32_t>(bits)), _mm_setzero_si128());
}

// The low 8 bits of each channel of every palette entry, as the result
// raster keeps them, ready to be copied.
struct ResultBytes {
    std::vector<std::uint8_t> bytes;  // 4 per entry, the fourth unused

    explicit ResultBytes(std::span<const PaletteColor> entries) {
        bytes.reserve(4 * entries.size());
        for (const PaletteColor& e : entries) {
            bytes.insert(bytes.end(), {static_cast<std::uint8_t>(e.r), static_cast<std::uint8_t>(e.g),
                                       static_cast<std::uint8_t>(e.b), 0});
        }
    }

    void write(std::uint8_t* out, std::size_t index) const { std::memcpy(out, bytes.data() + 4 * index, 3); }
};

// The rows of ordered dithering. Shifted source bytes lie in -32..286, so the
// offset and the clamp work on 16-bit numbers.
template <class Simd>
struct BayerRows {
    const RgbRaster& source;
    const ConversionJob& job;
    const PreparedPalette& palette;
    RgbRaster& result;
    ResultBytes out_bytes;

    BayerRows(const RgbRaster& source_, const ConversionJob& job_, const PreparedPalette& palette_,
              RgbRaster& result_)
        : source(source_), job(job_), palette(palette_), result(result_), out_bytes(palette_.entries) {}

    void rows(std::uint32_t from, std::uint32_t to) const {
        const std::uint32_t width = job.width;
        const __m128i zero = _mm_setzero_si128();
        const __m128i top = _mm_set1_epi16(255);
        // 0..255 lies within every fast limit, so only the palette decides.
        const bool fast = palette.lanes.fast;
        for (std::uint32_t y = from; y < to; ++y) {
            const std::uint8_t* in = source.bytes.data() + std::size_t{y} * source.width * 3;
            std::uint8_t* out = result.bytes.data() + std::size_t{y} * width * 3;
            __m128i offsets[8];  // matrix value - 32 for red, green and blue; 0 in the fourth lane
            for (std::uint32_t x = 0; x < 8; ++x) {
                const auto o = static_cast<std::int16_t>(bayer_matrix[(y % 8) * 8 + x] - 32);
                offsets[x] = _mm_set_epi16(0, 0, 0, 0, 0, o, o, o);
            }
            for (std::uint32_t x = 0; x < width; ++x) {
                // Below 0 becomes 0, 255 or more becomes 255.
                const __m128i shifted = _mm_min_epi16(
                    _mm_max_epi16(_mm_add_epi16(packed_from_bytes(in + 3 * std::size_t{x}), offsets[x % 8]), zero),
                    top);
                const std::size_t index = search_bytes<Simd>(palette, fast, shifted);
                out_bytes.write(out + 3 * std::size_t{x}, index);
            }
        }
    }
};

// Bands of this many rows go to the threads of ordered dithering in turn.
inline constexpr std::uint32_t bayer_band = 8;

// Ordered dithering on `threads` threads: band k on thread k mod threads.
// Bands depend on nothing but their own rows; each asks the flow for its
// source rows once the band before has (so that the flow is asked in order,
// and not again after a no), and its rows are told to the flow in order as
// soon as they and all above them are written. A thread's mark is the
// number of bands up to and including the last it has begun.
template <class Simd>
struct BayerChain {
    const BayerRows<Simd>& rows;
    const RowFlow& flow;
    std::uint32_t threads = 1;
    std::uint32_t height = 0;
    std::uint32_t bands = 0;
    BandPace pace;
    BandsInOrder in_order;

    BayerChain(const BayerRows<Simd>& rows_, const RowFlow& flow_, std::uint32_t threads_, std::uint32_t height_)
        : rows(rows_),
          flow(flow_),
          threads(threads_),
          height(height_),
          bands((height_ + bayer_band - 1) / bayer_band),
          pace(threads_),
          in_order(flow_.result_ready, bayer_band, height_) {}

    void run(std::uint32_t side) {
        StopUnlessFinished stop_on_exit{pace, side};
        for (std::uint32_t index = side; index < bands; index += threads) {
            if (index > 0 && wait_for_mark(pace, (index - 1) % threads, index) == band_pace_stop) return;
            const std::uint32_t top = index * bayer_band;
            const std::uint32_t end = std::min(top + bayer_band, height);
            if (flow.source_ready && !flow.source_ready(end)) return;
            publish_mark(pace, side, std::uint64_t{index} + 1);
            rows.rows(top, end);
            band_written(in_order, index);
        }
        stop_on_exit.finished = true;
    }
};

template <class Simd>
void bayer_rows(const RgbRaster& source, const ConversionJob& job, const PreparedPalette& palette, RgbRaster& result,
                std::uint32_t threads, const RowFlow& flow) {
    const BayerRows<Simd> rows(source, job, palette, result);
    if (threads > 0) {
        BayerChain<Simd> chain(rows, flow, std::min(threads, (job.height + bayer_band - 1) / bayer_band), job.height);
        if (run_on_threads(chain.threads, [&chain](std::uint32_t side) { chain.run(side); })) return;
    }
    for (std::uint32_t y = 0; y < job.height; ++y) {
        if (flow.source_ready && !flow.source_ready(y + 1)) return;
        rows.rows(y, y + 1);
        if (flow.result_ready) flow.result_ready(y + 1);
    }
}

}  // namespace
}  // namespace kromadot
