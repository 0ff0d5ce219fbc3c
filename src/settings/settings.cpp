#include "settings/settings.hpp"

#include <toml++/toml.h>

#include <cstdio>
#include <limits>
#include <optional>

#include "common/console.hpp"
#include "common/utf8.hpp"

namespace kromadot {

namespace {

// The TOML reader we use reaches undefined behaviour on some non-ASCII
// characters (U+00A1 to U+0499) in places where it tests for white space,
// even in texts it then rejects. So it only ever sees ASCII: every non-ASCII
// character is rewritten as its \u or \U escape. Inside basic strings that is
// the same character; outside strings it is as invalid as the character was;
// comments don't matter. Only integers and floats are ever read back.
Expected<std::string, std::string> ascii_only(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte == '\n') ++line;
            out.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        const std::size_t len = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        if (i + len > text.size() || !is_valid_utf8(text.substr(i, len))) {
            return unexpected("TOML parse error at line " + std::to_string(line) + ": invalid UTF-8");
        }
        const std::u16string units = utf8_to_utf16(text.substr(i, len));
        char32_t cp = units[0];
        if (units.size() == 2) cp = 0x10000 + ((char32_t(units[0]) - 0xD800) << 10) + (char32_t(units[1]) - 0xDC00);
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, cp > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(cp));
        out.append(escaped);
        i += len;
    }
    return out;
}

std::string syntax_error_text(const toml::parse_error& err) {
    const auto& where = err.source().begin;
    return "TOML parse error at line " + std::to_string(where.line) + ", column " +
           std::to_string(where.column) + ": " + std::string(err.description());
}

std::string node_kind(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table: return "a table";
        case toml::node_type::array: return "an array";
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a float";
        case toml::node_type::boolean: return "a boolean";
        case toml::node_type::date: return "a date";
        case toml::node_type::time: return "a time";
        case toml::node_type::date_time: return "a date-time";
        default: return "nothing";
    }
}

std::string at(std::string_view key, std::size_t entry, std::size_t item) {
    return std::string(key) + "[" + std::to_string(entry) + "][" + std::to_string(item) + "]";
}

// The root array of `key`, each element an array of at least three values.
// Hands every entry's first three nodes to `take`, which reports the first
// value that breaks its rule.
template <class TakeEntry>
std::optional<std::string> walk_entries(std::string_view text, std::string_view key, TakeEntry take) {
    auto ascii = ascii_only(text);
    if (!ascii) return std::move(ascii).error();
    toml::parse_result parsed = toml::parse(*ascii);
    if (!parsed) return syntax_error_text(parsed.error());
    const toml::node* value = parsed.table().get(key);
    if (value == nullptr) return "missing field `" + std::string(key) + "`";
    const toml::array* entries = value->as_array();
    if (entries == nullptr) {
        return "invalid type for `" + std::string(key) + "`: expected an array, found " + node_kind(*value);
    }
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const toml::node& entry = *entries->get(i);
        const toml::array* items = entry.as_array();
        if (items == nullptr) {
            return "invalid type for " + std::string(key) + "[" + std::to_string(i) +
                   "]: expected an array, found " + node_kind(entry);
        }
        if (items->size() < 3) {
            return "invalid length for " + std::string(key) + "[" + std::to_string(i) + "]: " +
                   std::to_string(items->size()) + " values, expected at least 3";
        }
        if (auto failure = take(i, *items->get(0), *items->get(1), *items->get(2))) return failure;
    }
    return std::nullopt;
}

std::optional<std::string> integer_in(const toml::node& node, std::int64_t lo, std::int64_t hi, const std::string& where,
                                      std::int64_t& out) {
    const auto* integer = node.as_integer();
    if (integer == nullptr) return "invalid type for " + where + ": expected an integer, found " + node_kind(node);
    const std::int64_t v = integer->get();
    if (v < lo || v > hi) {
        return "invalid value for " + where + ": " + std::to_string(v) + " is outside " + std::to_string(lo) +
               ".." + std::to_string(hi);
    }
    out = v;
    return std::nullopt;
}

}  // namespace

Expected<Colors, std::string> parse_colors(std::string_view text) {
    Colors colors;
    auto failure = walk_entries(text, "palette",
                                [&](std::size_t i, const toml::node& r, const toml::node& g,
                                    const toml::node& b) -> std::optional<std::string> {
                                    std::array<std::uint8_t, 3> rgb{};
                                    const toml::node* channels[3] = {&r, &g, &b};
                                    for (std::size_t c = 0; c < 3; ++c) {
                                        std::int64_t v = 0;
                                        if (auto bad = integer_in(*channels[c], 0, 255, at("palette", i, c), v)) {
                                            return bad;
                                        }
                                        rgb[c] = static_cast<std::uint8_t>(v);
                                    }
                                    colors.palette.push_back(rgb);
                                    return std::nullopt;
                                });
    if (failure) return unexpected(std::move(*failure));
    return colors;
}

Expected<Offsets, std::string> parse_offsets(std::string_view text) {
    Offsets offsets;
    auto failure = walk_entries(
        text, "offsets",
        [&](std::size_t i, const toml::node& dx, const toml::node& dy,
            const toml::node& weight) -> std::optional<std::string> {
            constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
            constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
            OffsetEntry entry;
            std::int64_t v = 0;
            if (auto bad = integer_in(dx, lo, hi, at("offsets", i, 0), v)) return bad;
            entry.dx = static_cast<std::int32_t>(v);
            if (auto bad = integer_in(dy, lo, hi, at("offsets", i, 1), v)) return bad;
            entry.dy = static_cast<std::int32_t>(v);
            if (const auto* f = weight.as_floating_point()) {
                entry.weight = f->get();
            } else if (const auto* n = weight.as_integer()) {
                entry.weight = static_cast<double>(n->get());  // nearest double
            } else {
                return "invalid type for " + at("offsets", i, 2) + ": expected a float or an integer, found " +
                       node_kind(weight);
            }
            offsets.offsets.push_back(entry);
            return std::nullopt;
        });
    if (failure) return unexpected(std::move(*failure));
    return offsets;
}

JobWithMessages build_conversion_job(std::string_view palette_text, std::string_view kernel_text) {
    JobWithMessages out;
    auto colors = parse_colors(palette_text);
    if (colors) {
        out.job.palette.reserve(colors->palette.size());
        for (const auto& [r, g, b] : colors->palette) out.job.palette.push_back({r, g, b});
    } else {
        out.messages.push_back("error by readeing palette file : " + colors.error() + "\n");
        out.job.palette = {PaletteColor{0, 0, 0}};
    }
    auto offsets = parse_offsets(kernel_text);
    if (offsets) {
        out.job.taps.reserve(offsets->offsets.size());
        for (const auto& e : offsets->offsets) out.job.taps.push_back({e.dx, e.dy, e.weight});
    } else {
        out.messages.push_back("error by reading offset file : " + offsets.error() + "\n");
        out.job.taps = {DiffusionTap{0, 0, 0.0}};
    }
    return out;
}

ConversionJob new_conversion_job() {
    JobWithMessages built = build_conversion_job(builtin_palette_text, builtin_kernel_text);
    for (const std::string& message : built.messages) write_stdout(message);
    return std::move(built.job);
}

}  // namespace kromadot
