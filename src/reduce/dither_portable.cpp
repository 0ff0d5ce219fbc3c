// The pixel loops in plain C++: the ones for processors without the x86-64
// vector instructions, compiled on every machine so that the tests hold the
// vector loops against them wherever they run. Each pixel takes the plain
// integer search, row by row over whole channel planes, exactly as the
// methods are defined; no speed tricks, so that it stays easy to trust.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "reduce/bayer_matrix.hpp"
#include "reduce/color_search.hpp"
#include "reduce/dithering.hpp"
#include "reduce/instruction_sets.hpp"
#include "reduce/palette_search.hpp"
#include "reduce/pixel_math.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

namespace {

std::size_t nearest_index_portable(const PreparedPalette& palette, PaletteColor pixel) {
    return nearest_index_exact(palette.entries, pixel);
}

// split_planes reads the whole source before the first result byte is
// written, so the result may be the source itself. One thread always.
void diffuse_portable(const RgbRaster& source, const ConversionJob& job, const PreparedPalette& palette,
                      const DiffusionPlan& plan, RgbRaster& result, std::uint32_t /*threads*/, const RowFlow& flow) {
    const std::uint32_t width = job.width;
    const std::uint32_t height = job.height;
    if (flow.source_ready && !flow.source_ready(height)) return;
    ChannelPlanes planes = split_planes(source, width, height);
    std::int32_t* red = planes.red.data();
    std::int32_t* green = planes.green.data();
    std::int32_t* blue = planes.blue.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t i = y * width + x;
            const PaletteColor old{red[i], green[i], blue[i]};
            const PaletteColor chosen = palette.entries[nearest_index_exact(palette.entries, old)];
            red[i] = chosen.r;
            green[i] = chosen.g;
            blue[i] = chosen.b;
            const double er = wrapping_sub(old.r, chosen.r);
            const double eg = wrapping_sub(old.g, chosen.g);
            const double eb = wrapping_sub(old.b, chosen.b);
            for (const DiffusionTap& tap : plan.taps) {
                // 32-bit wrap, then unsigned: a negative target becomes huge,
                // and nx - 1 < width - 2 means 1 <= nx <= width - 2.
                const std::uint32_t nx = x + static_cast<std::uint32_t>(tap.dx);
                const std::uint32_t ny = y + static_cast<std::uint32_t>(tap.dy);
                if (nx - 1 >= width - 2 || ny - 1 >= height - 2) continue;
                const std::uint32_t j = ny * width + nx;
                red[j] = wrapping_add(red[j], truncate_to_int32(tap.weight * er));
                green[j] = wrapping_add(green[j], truncate_to_int32(tap.weight * eg));
                blue[j] = wrapping_add(blue[j], truncate_to_int32(tap.weight * eb));
            }
        }
    }
    std::uint8_t* out = result.bytes.data();
    for (std::size_t i = 0, end = std::size_t{width} * height; i < end; ++i) {
        // The low 8 bits of each value, as pack_planes keeps them.
        out[i * 3] = static_cast<std::uint8_t>(red[i]);
        out[i * 3 + 1] = static_cast<std::uint8_t>(green[i]);
        out[i * 3 + 2] = static_cast<std::uint8_t>(blue[i]);
    }
    if (flow.result_ready) flow.result_ready(height);
}

// No pixel affects another: each is read from the source and written to the
// result at once, its own place written only after it has been read.
void bayer_portable(const RgbRaster& source, const ConversionJob& job, const PreparedPalette& palette,
                    RgbRaster& result, std::uint32_t /*threads*/, const RowFlow& flow) {
    for (std::uint32_t y = 0; y < job.height; ++y) {
        if (flow.source_ready && !flow.source_ready(y + 1)) return;
        const std::uint8_t* in = source.bytes.data() + std::size_t{y} * source.width * 3;
        std::uint8_t* out = result.bytes.data() + std::size_t{y} * job.width * 3;
        for (std::uint32_t x = 0; x < job.width; ++x) {
            const std::size_t at = 3 * std::size_t{x};
            const int offset = bayer_matrix[(y % 8) * 8 + x % 8] - 32;
            // Below 0 becomes 0, 255 or more becomes 255.
            auto shift = [offset](std::uint8_t v) { return std::clamp(v + offset, 0, 255); };
            const PaletteColor pixel{shift(in[at]), shift(in[at + 1]), shift(in[at + 2])};
            const PaletteColor chosen = palette.entries[nearest_index_exact(palette.entries, pixel)];
            out[at] = static_cast<std::uint8_t>(chosen.r);
            out[at + 1] = static_cast<std::uint8_t>(chosen.g);
            out[at + 2] = static_cast<std::uint8_t>(chosen.b);
        }
        if (flow.result_ready) flow.result_ready(y + 1);
    }
}

}  // namespace

const DitherLoops portable_loops = {&nearest_index_portable, &diffuse_portable, &bayer_portable};

}  // namespace kromadot
