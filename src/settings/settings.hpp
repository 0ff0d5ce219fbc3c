// The built-in palette and diffusion kernel: two TOML texts compiled into the
// program, parsed at the start of every conversion into a fresh job.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"
#include "common/types.hpp"

namespace kromadot {

// The 32-colour palette (715 bytes) and the four Floyd-Steinberg taps (97 bytes).
extern const std::string_view builtin_palette_text;
extern const std::string_view builtin_kernel_text;

struct Colors {
    std::vector<std::array<std::uint8_t, 3>> palette;
};

struct OffsetEntry {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    double weight = 0.0;
};

struct Offsets {
    std::vector<OffsetEntry> offsets;
};

// Parse one settings text. The error is a human-readable description of the
// first rule the text breaks (syntax, missing key, wrong type, out of range).
Expected<Colors, std::string> parse_colors(std::string_view text);
Expected<Offsets, std::string> parse_offsets(std::string_view text);

struct JobWithMessages {
    ConversionJob job;
    std::vector<std::string> messages;  // each one is printed in one write
};

// Where the settings messages go, each one a whole message for one write.
using MessageSink = std::function<void(std::string_view message)>;

// The job for the given texts; a failed text is replaced by its one-entry
// fallback and its message goes to `say` at once, before the next text is
// parsed.
ConversionJob build_conversion_job(std::string_view palette_text, std::string_view kernel_text,
                                   const MessageSink& say);

// The same with the messages collected, for tests.
JobWithMessages build_conversion_job(std::string_view palette_text, std::string_view kernel_text);

// The job from the built-in texts; prints any settings message to standard output.
ConversionJob new_conversion_job();

}  // namespace kromadot
