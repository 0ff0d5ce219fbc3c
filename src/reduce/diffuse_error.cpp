#include <utility>

#include "reduce/pixel_math.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

ConversionJob diffuse_error(ConversionJob job) {
    ChannelPlanes planes = split_planes(job.source, job.width, job.height);
    const std::uint32_t width = job.width;
    const std::uint32_t height = job.height;
    std::int32_t* red = planes.red.data();
    std::int32_t* green = planes.green.data();
    std::int32_t* blue = planes.blue.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t i = y * width + x;
            const PaletteColor old{red[i], green[i], blue[i]};
            const PaletteColor chosen = nearest_color(job.palette, old);
            red[i] = chosen.r;
            green[i] = chosen.g;
            blue[i] = chosen.b;
            if (job.taps.empty()) continue;
            const double er = wrapping_sub(old.r, chosen.r);
            const double eg = wrapping_sub(old.g, chosen.g);
            const double eb = wrapping_sub(old.b, chosen.b);
            for (const DiffusionTap& tap : job.taps) {
                const std::uint32_t nx = x + static_cast<std::uint32_t>(tap.dx);
                const std::uint32_t ny = y + static_cast<std::uint32_t>(tap.dy);
                // Only interior pixels receive error; a negative target has
                // wrapped to a huge unsigned number and fails the same test.
                if (nx == 0 || ny == 0 || nx >= width - 1 || ny >= height - 1) continue;
                const std::uint32_t j = ny * width + nx;
                red[j] = wrapping_add(red[j], truncate_to_int32(tap.weight * er));
                green[j] = wrapping_add(green[j], truncate_to_int32(tap.weight * eg));
                blue[j] = wrapping_add(blue[j], truncate_to_int32(tap.weight * eb));
            }
        }
    }
    return pack_planes(std::move(planes), std::move(job));
}

}  // namespace kromadot
