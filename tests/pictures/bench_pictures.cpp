#include "bench_pictures.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kromadot::bench {

namespace {

// xorshift64: fast, and the same numbers on every machine.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Uniform in (0, 1].
    double unit() { return static_cast<double>((next() >> 11) + 1) * 0x1.0p-53; }
};

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Smooth gradients (sky, shading), uniform noise of +-12 and hard edges
// (tilted bands and a disc), laid out for 4000 x 3000 and scaled to the size.
void fill_photo_like(RgbRaster& raster) {
    Random random{0x9e3779b97f4a7c15u};
    const double scale_x = 4000.0 / raster.width;
    const double scale_y = 3000.0 / raster.height;
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < raster.height; ++y) {
        for (std::uint32_t x = 0; x < raster.width; ++x) {
            const double fx = x * scale_x;
            const double fy = y * scale_y;
            double r = 128 + 100 * std::sin(fx / 700 + fy / 1100);
            double g = 128 + 90 * std::cos(fx / 500 - fy / 900);
            double b = 40 + 180 * fy / 3000;
            if ((static_cast<std::uint32_t>(fx + fy / 3) / 450) % 3 == 1) {
                r = 0.6 * r + 90;
                g = 0.5 * g + 20;
                b = 0.4 * b;
            }
            const double dx = fx - 2600;
            const double dy = fy - 1300;
            if (dx * dx + dy * dy < 600.0 * 600.0) {
                r = 230 - 0.05 * dy;
                g = 200 + 0.04 * dx;
                b = 60;
            }
            for (double c : {r, g, b}) {
                const int v = static_cast<int>(c) + static_cast<int>(random.next() % 25) - 12;
                raster.bytes[at++] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
    }
}

// A plasma-like field: a few slow waves summed, each channel a different mix
// of them, so the colours drift across the palette without an edge. With
// `grain`, Gaussian noise of that standard deviation on every sample, like a
// camera sensor's.
void fill_plasma(RgbRaster& raster, double grain) {
    Random random{0x2545f4914f6cdd1du};
    constexpr double pi = std::numbers::pi;
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < raster.height; ++y) {
        const double v = static_cast<double>(y) / raster.height;
        for (std::uint32_t x = 0; x < raster.width; ++x) {
            const double u = static_cast<double>(x) / raster.width;
            const double radial = std::hypot(u - 0.62, v - 0.38);
            const double a = std::sin(2 * pi * (1.3 * u + 0.4 * v) + 0.7);
            const double b = std::sin(2 * pi * (0.6 * u - 1.1 * v) + 2.1);
            const double c = std::sin(2 * pi * 1.8 * radial);
            const double d = std::sin(2 * pi * (2.2 * u + 1.6 * std::sin(pi * v)));
            // The classic plasma colouring: the field's phase through three
            // sines a third of a turn apart, from 15 to 240, so that large
            // areas are saturated beyond every mix of the palette's colours
            // and the diffused error there keeps growing.
            const double phase = pi * (a + b + c + d) / 2;
            const double field[3] = {
                127.5 + 112 * std::sin(phase),
                127.5 + 112 * std::sin(phase + 2 * pi / 3),
                127.5 + 112 * std::sin(phase + 4 * pi / 3),
            };
            for (double f : field) {
                if (grain > 0) {
                    // Box-Muller: one normal number from two uniform ones.
                    const double n = std::sqrt(-2 * std::log(random.unit())) * std::cos(2 * pi * random.unit());
                    f += grain * n;
                }
                raster.bytes[at++] = to_byte(f);
            }
        }
    }
}

}  // namespace

std::optional<PictureKind> picture_kind_named(std::string_view name) {
    for (PictureKind kind : {PictureKind::photo_like, PictureKind::smooth, PictureKind::grainy}) {
        if (name == name_of(kind)) return kind;
    }
    return std::nullopt;
}

std::string_view name_of(PictureKind kind) {
    switch (kind) {
        case PictureKind::photo_like: return "photo_like";
        case PictureKind::smooth: return "smooth";
        case PictureKind::grainy: return "grainy";
    }
    return "";
}

RgbRaster bench_picture(PictureKind kind, std::uint32_t width, std::uint32_t height) {
    RgbRaster raster;
    raster.width = width;
    raster.height = height;
    raster.bytes.resize(std::size_t{width} * height * 3);
    switch (kind) {
        case PictureKind::photo_like: fill_photo_like(raster); break;
        case PictureKind::smooth: fill_plasma(raster, 0); break;
        case PictureKind::grainy: fill_plasma(raster, 6); break;
    }
    return raster;
}

}  // namespace kromadot::bench
