/*
 * Turns an interleaved RGB raster into three planes of 32-bit channel values and back, and holds
 * the size checks and the result allocation that go with it. split_planes checks the source before
 * it reads, and pack_planes checks the plane lengths before it writes bytes into a new raster.
 * Nothing is shared between calls except through the job and planes handed over, and a condition
 * that does not hold ends in fatal.
 */
#include <cstddef>
#include <utility>

#include "common/fatal.hpp"
#include "common/large_buffers.hpp"
#include "reduce/picture_checks.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

void check_source(const RgbRaster& source, std::uint32_t width, std::uint32_t height) {
    // An empty picture passes whatever the source holds; the return also keeps height - 1 below
    // from wrapping at height 0.
    if (width == 0 || height == 0) return;
    if (std::uint64_t{width} * height >= max_pixels) fatal("picture too large for the channel planes");
    // The last pixel read is (width - 1, height - 1); if it lies inside the
    // source raster, so do all others.
    if (width > source.width || height > source.height) fatal("pixel outside the source raster");
    // Rows are source.width pixels apart, but the last one need only reach its first width pixels:
    // a 4 by 3 picture in a source 10 wide needs 2 * 10 * 3 + 4 * 3 = 72 bytes, not 90.
    const std::uint64_t last_end = (std::uint64_t{height} - 1) * source.width * 3 + std::uint64_t{width} * 3;
    if (last_end > source.bytes.size()) fatal("pixel outside the source raster");
}

RgbRaster new_result_raster(std::uint32_t width, std::uint32_t height) {
    std::uint64_t byte_count = 0;
    if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{3}, &byte_count) ||
        __builtin_mul_overflow(byte_count, std::uint64_t{height}, &byte_count) || byte_count > SIZE_MAX) {
        fatal("result raster size overflows");
    }
    RgbRaster result;
    result.width = width;
    result.height = height;
    // Fresh zero pages: the dithering writes every byte, so nothing is cleared first.
    try {
        result.bytes = PixelBytes(static_cast<std::size_t>(byte_count));
    } catch (const std::bad_alloc&) {
        fatal("out of memory");
    } catch (const std::length_error&) {
        fatal("out of memory");
    }
    return result;
}

bool source_fits_result(const ConversionJob& job) {
    const RgbRaster& s = job.source;
    return s.width == job.width && s.height == job.height && s.bytes.size() == std::size_t{job.width} * job.height * 3;
}

// The reference points into the caller's job, so it is good only while that job and its source
// raster stay in place.
const RgbRaster& result_rows_over_source(const ConversionJob& job) {
    if (!source_fits_result(job)) fatal("a fed picture does not fill its raster");
    return job.source;
}

ChannelPlanes split_planes(const RgbRaster& source, std::uint32_t width, std::uint32_t height) {
    ChannelPlanes planes;
    if (width == 0 || height == 0) return planes;
    check_source(source, width, height);
    const std::size_t pixels = std::size_t{width} * height;
    planes.red = allocate_large_buffer<std::int32_t>(pixels);
    planes.green = allocate_large_buffer<std::int32_t>(pixels);
    planes.blue = allocate_large_buffer<std::int32_t>(pixels);
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        // The step is the source's width, not the picture's, so a wider source is cropped to its
        // top left corner, while i runs on without gaps: pixel (x, y) lands at y * width + x.
        const std::uint8_t* row = source.bytes.data() + std::size_t{y} * source.width * 3;
        for (std::uint32_t x = 0; x < width; ++x, ++i) {
            planes.red[i] = row[x * 3u];
            planes.green[i] = row[x * 3u + 1];
            planes.blue[i] = row[x * 3u + 2];
        }
    }
    return planes;
}

ConversionJob pack_planes(ChannelPlanes planes, ConversionJob job) {
    const std::uint32_t width = job.width;
    const std::uint32_t height = job.height;
    RgbRaster result = new_result_raster(width, height);
    job.result = RgbRaster{};  // the previous result goes now, before the new one is filled

    if (width != 0 && height != 0) {
        const std::uint64_t pixels = std::uint64_t{width} * height;
        // Tested here again because this function does not go through check_source.
        if (pixels >= max_pixels) fatal("picture too large for the channel planes");
        // Every index below is under width * height; a shorter plane would be
        // read beyond its end.
        if (planes.red.size() < pixels || planes.green.size() < pixels || planes.blue.size() < pixels) {
            fatal("index outside a channel plane");
        }
        std::uint8_t* out = result.bytes.data();
        for (std::size_t i = 0; i < pixels; ++i) {
            // Low 8 bits, two's complement: 256 -> 0, -1 -> 255.
            out[i * 3] = static_cast<std::uint8_t>(planes.red[i]);
            out[i * 3 + 1] = static_cast<std::uint8_t>(planes.green[i]);
            out[i * 3 + 2] = static_cast<std::uint8_t>(planes.blue[i]);
        }
    }
    // With a zero width or height the loop is skipped, and the result is a raster without bytes
    // that still carries the job's dimensions.
    job.result = std::move(result);
    planes = ChannelPlanes{};
    return job;
}

}  // namespace kromadot
