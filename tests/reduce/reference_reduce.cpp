/*
 * Computes both dithered pictures the direct way: every pixel is matched by scanning the whole
 * palette, and equal distances are settled by an HSV key. Both methods split the source into three
 * integer planes, overwrite them in row-major order with the chosen colours and pack them into a
 * new raster, leaving the job untouched. In error diffusion the planes also carry the error still
 * to be spent, so the visiting order is part of the result; in the ordered method a pixel depends
 * only on its own value and position.
 */
#include "reference_reduce.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kromadot::reference {

namespace {

// Three squares of up to 2^62 add up to 3 * 2^62, which is more than a signed 64-bit number holds.
// The __extension__ mark keeps pedantic builds from warning about the non-standard type.
__extension__ typedef __int128 Wide;

std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// Each difference is taken in 64 bits, where it cannot overflow, and then reduced to 32 bits:
// -2^31 - 1 becomes 2^31 - 1.
Wide distance(PaletteColor p, PaletteColor e) {
    const Wide dr = wrap(std::int64_t{p.r} - e.r);
    const Wide dg = wrap(std::int64_t{p.g} - e.g);
    const Wide db = wrap(std::int64_t{p.b} - e.b);
    return dr * dr + dg * dg + db * db;
}

struct Triple {
    float h, s, v;
};

// Works in single precision and without clamping, so channels outside 0 to 255 can give a value
// above 1. When two channels share the maximum, red is taken before green and green before blue.
Triple hsv(PaletteColor c) {
    float r = static_cast<float>(c.r);
    float g = static_cast<float>(c.g);
    float b = static_cast<float>(c.b);
    r = r / 255.0f;
    g = g / 255.0f;
    b = b / 255.0f;
    float max = r;
    if (g > max) max = g;
    if (b > max) max = b;
    float min = r;
    if (g < min) min = g;
    if (b < min) min = b;
    const float delta = max - min;
    float h;
    if (delta == 0.0f) {
        h = 0.0f;
    } else if (max == r) {
        // fmodf keeps the sign of its first argument, so hues just below red stay negative: (255,
        // 0, 25) gives about -5.9 and not 354.
        h = 60.0f * fmodf((g - b) / delta, 6.0f);
    } else if (max == g) {
        h = 60.0f * ((b - r) / delta + 2.0f);
    } else {
        h = 60.0f * ((r - g) / delta + 4.0f);
    }
    float s;
    if (max == 0.0f) {
        s = 0.0f;
    } else {
        s = delta / max;
    }
    return {h, s, max};
}

std::int64_t whole(float v) {
    if (v != v) return 0;
    // The literal rounds to 2^63 as a double, hence >=. Converting a float that large to a 64-bit
    // integer would be undefined.
    if (static_cast<double>(v) >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

// Each difference is truncated before squaring, so anything below 1 counts as nothing. Hue is not
// measured the short way round: 0 against 240 gives 57600.
std::int64_t key(Triple p, Triple e) {
    const Wide dh = whole(fabsf(p.h - e.h));
    const Wide ds = whole(fabsf(p.s - e.s));
    const Wide dv = whole(fabsf(p.v - e.v));
    const Wide sum = dh * dh + ds * ds + dv * dv;
    const Wide cap = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(sum > cap ? cap : sum);
}

std::int32_t to_int32(double v) {
    if (std::isnan(v)) return 0;
    if (v > 2147483647.0) return 2147483647;
    if (v < -2147483648.0) return -2147483647 - 1;
    return static_cast<std::int32_t>(std::trunc(v));
}

struct Planes {
    std::vector<std::int32_t> c[3];
};

Planes split(const ConversionJob& job) {
    Planes p;
    for (std::uint32_t y = 0; y < job.height; ++y) {
        for (std::uint32_t x = 0; x < job.width; ++x) {
            for (int k = 0; k < 3; ++k) {
                // Rows step by the source's own width while the loops run over the job's size, so
                // a wider source contributes only its left columns.
                p.c[k].push_back(job.source.bytes[(std::size_t{y} * job.source.width + x) * 3 + k]);
            }
        }
    }
    return p;
}

RgbRaster pack(const Planes& p, const ConversionJob& job) {
    RgbRaster r;
    r.width = job.width;
    r.height = job.height;
    for (std::size_t i = 0; i < p.c[0].size(); ++i) {
        for (int k = 0; k < 3; ++k) r.bytes.push_back(static_cast<std::uint8_t>(p.c[k][i] & 0xff));
    }
    return r;
}

}  // namespace

// The palette must not be empty, as entry 0 is read at once. Ties are collected in ascending index
// order, and the HSV key is worked out only if there is more than one.
std::size_t nearest_index(std::span<const PaletteColor> palette, PaletteColor pixel) {
    Wide smallest = distance(pixel, palette[0]);
    for (const PaletteColor& e : palette) smallest = std::min(smallest, distance(pixel, e));
    std::vector<std::size_t> ties;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        if (distance(pixel, palette[i]) == smallest) ties.push_back(i);
    }
    if (ties.size() == 1) return ties[0];
    const Triple p = hsv(pixel);
    // Stability matters: entries with equal keys keep their palette order, so the first of several
    // duplicates is returned.
    std::stable_sort(ties.begin(), ties.end(), [&](std::size_t a, std::size_t b) {
        return key(p, hsv(palette[a])) < key(p, hsv(palette[b]));
    });
    return ties[0];
}

std::size_t nearest_ties(std::span<const PaletteColor> palette, PaletteColor pixel) {
    Wide smallest = distance(pixel, palette[0]);
    for (const PaletteColor& e : palette) smallest = std::min(smallest, distance(pixel, e));
    std::size_t ties = 0;
    for (const PaletteColor& e : palette) ties += distance(pixel, e) == smallest ? 1 : 0;
    return ties;
}

RgbRaster diffuse(const ConversionJob& job) {
    Planes p = split(job);
    const std::int64_t w = job.width;
    const std::int64_t h = job.height;
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * w + x);
            // This is the source value plus all error received so far; it is not clamped and may
            // lie outside 0 to 255.
            const PaletteColor old{p.c[0][i], p.c[1][i], p.c[2][i]};
            const PaletteColor chosen = job.palette[nearest_index(job.palette, old)];
            p.c[0][i] = chosen.r;
            p.c[1][i] = chosen.g;
            p.c[2][i] = chosen.b;
            const double error[3] = {static_cast<double>(wrap(std::int64_t{old.r} - chosen.r)),
                                     static_cast<double>(wrap(std::int64_t{old.g} - chosen.g)),
                                     static_cast<double>(wrap(std::int64_t{old.b} - chosen.b))};
            for (const DiffusionTap& t : job.taps) {
                // Pictures in the tests are small, so plain 64-bit sums cannot wrap.
                const std::int64_t nx = x + t.dx;
                const std::int64_t ny = y + t.dy;
                // Only pixels at least one step away from every edge receive error. In a 4x4
                // picture these are columns and rows 1 and 2; a picture with a side below 3
                // spreads none.
                if (nx < 1 || ny < 1 || nx > w - 2 || ny > h - 2) continue;
                const std::size_t j = static_cast<std::size_t>(ny * w + nx);
                for (int k = 0; k < 3; ++k) {
                    // Each share is truncated by itself, so some error is lost: an error of 10
                    // with weights 0.4375, 0.1875, 0.3125 and 0.0625 passes on 4, 1, 3 and 0.
                    p.c[k][j] = wrap(std::int64_t{p.c[k][j]} + to_int32(t.weight * error[k]));
                }
            }
        }
    }
    return pack(p, job);
}

RgbRaster bayer(const ConversionJob& job) {
    // Built from the 2x2 matrix by the quadrant rule, not copied from a table.
    std::vector<int> m = {0, 2, 3, 1};
    // Each round doubles the side, from 2 to 4 to 8. Values are multiplied by 4 and the quadrants
    // add 0, 2, 3 and 1, so the final matrix holds each number from 0 to 63 once.
    for (int n = 2; n < 8; n *= 2) {
        std::vector<int> next(static_cast<std::size_t>(4 * n * n));
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const int v = 4 * m[static_cast<std::size_t>(y * n + x)];
                next[static_cast<std::size_t>(y * 2 * n + x)] = v;
                next[static_cast<std::size_t>(y * 2 * n + x + n)] = v + 2;
                next[static_cast<std::size_t>((y + n) * 2 * n + x)] = v + 3;
                next[static_cast<std::size_t>((y + n) * 2 * n + x + n)] = v + 1;
            }
        }
        m = next;
    }
    Planes p = split(job);
    for (std::uint32_t y = 0; y < job.height; ++y) {
        for (std::uint32_t x = 0; x < job.width; ++x) {
            const std::size_t i = std::size_t{y} * job.width + x;
            // Shifts the matrix values to the range -32 to 31. A channel of 10 with offset -32
            // becomes -22 and is clamped to 0 before the search.
            const int offset = m[(y % 8) * 8 + x % 8] - 32;
            PaletteColor v{p.c[0][i] + offset, p.c[1][i] + offset, p.c[2][i] + offset};
            v.r = std::clamp(v.r, 0, 255);
            v.g = std::clamp(v.g, 0, 255);
            v.b = std::clamp(v.b, 0, 255);
            const PaletteColor chosen = job.palette[nearest_index(job.palette, v)];
            p.c[0][i] = chosen.r;
            p.c[1][i] = chosen.g;
            p.c[2][i] = chosen.b;
        }
    }
    return pack(p, job);
}

}  // namespace kromadot::reference
