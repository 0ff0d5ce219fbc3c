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
// even in texts it then rejects. So it only ever sees ASCII, and every
// non-ASCII character is written so that the text still means the same:
//  - in basic strings ("..." and """...""") and comments, as its \u or \U
//    escape, which inside a basic string is the same character and inside a
//    comment is as meaningless as the character was;
//  - a literal string ('...' or '''...''') that holds one becomes the basic
//    string with the same content (backslashes and quotes escaped), because
//    a literal string has no escapes: 'é' and "é" name the same key, and
//    '\u00E9' another one;
//  - anywhere else, as the escape too: a backslash outside a string is as
//    invalid as the character was.
// Texts that are all ASCII pass unchanged.
struct AsciiWriter {
    std::string_view text;
    std::string out;
    std::size_t i = 0;
    std::size_t line = 1;
    bool bad_escape = false;

    bool at(std::string_view s) const { return text.substr(i).starts_with(s); }

    // Copies one character at i: ASCII as it is, anything else escaped.
    // False for broken UTF-8.
    bool copy_one() {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte == '\n') ++line;
            out.push_back(static_cast<char>(byte));
            ++i;
            return true;
        }
        const std::size_t len = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        if (i + len > text.size() || !is_valid_utf8(text.substr(i, len))) return false;
        char32_t cp = len == 2 ? byte & 0x1F : len == 3 ? byte & 0x0F : byte & 0x07;
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, cp > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(cp));
        out.append(escaped);
        i += len;
        return true;
    }

    // A comment, up to its line feed.
    bool comment() {
        while (i < text.size() && text[i] != '\n') {
            if (!copy_one()) return false;
        }
        return true;
    }

    // A basic string after its opening quote(s), up to and with its closing
    // quotes. An escape's backslash and the character after it go together,
    // so an escaped quote does not end the string. A non-ASCII character
    // right after a backslash is an invalid escape, refused here: escaped,
    // it would read as a valid one.
    bool basic(bool multi_line) {
        const std::string_view close = multi_line ? "\"\"\"" : "\"";
        while (i < text.size()) {
            if (at(close)) {
                out.append(close);
                i += close.size();
                // Up to two quotes right before the closing three belong to the content.
                for (int extra = 0; multi_line && extra < 2 && i < text.size() && text[i] == '"'; ++extra) {
                    out.push_back('"');
                    ++i;
                }
                return true;
            }
            if (!multi_line && text[i] == '\n') return true;  // unterminated: the reader says so
            if (text[i] == '\\') {
                out.push_back('\\');
                ++i;
                if (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80) {
                    bad_escape = true;
                    return false;
                }
                if (i < text.size() && !copy_one()) return false;
                continue;
            }
            if (!copy_one()) return false;
        }
        return true;
    }

    // A literal string after its opening quote(s). Unchanged when all of it
    // is ASCII; otherwise written as the basic string of the same content.
    bool literal(bool multi_line) {
        const std::string_view close = multi_line ? "'''" : "'";
        std::size_t end = i;
        while (end < text.size() && !text.substr(end).starts_with(close) && (multi_line || text[end] != '\n')) ++end;
        const bool closed = end < text.size() && text.substr(end).starts_with(close);
        std::size_t content_end = end;
        if (closed) {
            end += close.size();
            // Up to two quotes right before the closing three belong to the content.
            for (int extra = 0; multi_line && extra < 2 && end < text.size() && text[end] == '\''; ++extra) ++end;
            content_end = end - close.size();
        }
        bool ascii = true;
        for (std::size_t k = i; k < content_end; ++k) ascii &= static_cast<unsigned char>(text[k]) < 0x80;
        if (ascii || !closed) {
            // As it stands; an unterminated one is refused by the reader,
            // with its non-ASCII characters escaped all the same.
            while (i < end) {
                if (!copy_one()) return false;
            }
            return true;
        }
        const std::string_view quotes = multi_line ? "\"\"\"" : "\"";
        out.resize(out.size() - close.size());  // drop the opening quotes already written
        out.append(quotes);
        while (i < content_end) {
            if (text[i] == '\\' || text[i] == '"') out.push_back('\\');
            if (!copy_one()) return false;
        }
        out.append(quotes);
        i = end;
        return true;
    }

    bool run() {
        while (i < text.size()) {
            bool ok = true;
            if (text[i] == '#') {
                ok = comment();
            } else if (at("\"\"\"") || at("'''")) {
                const bool basic_string = text[i] == '"';
                out.append(text.substr(i, 3));
                i += 3;
                ok = basic_string ? basic(true) : literal(true);
            } else if (text[i] == '"' || text[i] == '\'') {
                const bool basic_string = text[i] == '"';
                out.push_back(text[i++]);
                ok = basic_string ? basic(false) : literal(false);
            } else {
                ok = copy_one();
            }
            if (!ok) return false;
        }
        return true;
    }
};

Expected<std::string, std::string> ascii_only(std::string_view text) {
    AsciiWriter writer{text, {}, 0, 1, false};
    writer.out.reserve(text.size());
    if (!writer.run()) {
        return unexpected("TOML parse error at line " + std::to_string(writer.line) + ": " +
                          (writer.bad_escape ? "invalid escape sequence" : "invalid UTF-8"));
    }
    return std::move(writer.out);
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

// Kept as it is: doc/contract.md, 'The built-in texts'.
ConversionJob build_conversion_job(std::string_view palette_text, std::string_view kernel_text,
                                   const MessageSink& say) {
    ConversionJob job;
    auto colors = parse_colors(palette_text);
    if (colors) {
        job.palette.reserve(colors->palette.size());
        for (const auto& [r, g, b] : colors->palette) job.palette.push_back({r, g, b});
    } else {
        job.palette = {PaletteColor{0, 0, 0}};
        // Said before the kernel text is even looked at: the messages follow
        // the steps they report.
        // Kept as it is: doc/contract.md, 'Messages'.
        say("error by readeing palette file : " + colors.error() + "\n");
    }
    auto offsets = parse_offsets(kernel_text);
    if (offsets) {
        job.taps.reserve(offsets->offsets.size());
        for (const auto& e : offsets->offsets) job.taps.push_back({e.dx, e.dy, e.weight});
    } else {
        job.taps = {DiffusionTap{0, 0, 0.0}};
        say("error by reading offset file : " + offsets.error() + "\n");
    }
    return job;
}

JobWithMessages build_conversion_job(std::string_view palette_text, std::string_view kernel_text) {
    JobWithMessages out;
    out.job = build_conversion_job(palette_text, kernel_text,
                                   [&out](std::string_view message) { out.messages.emplace_back(message); });
    return out;
}

ConversionJob new_conversion_job() {
    return build_conversion_job(builtin_palette_text, builtin_kernel_text,
                                [](std::string_view message) { write_stdout(message); });
}

}  // namespace kromadot
