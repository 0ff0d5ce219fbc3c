// Arbitrary texts through the settings reader: any text must give a record
// or an error description, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto colors = kromadot::parse_colors(text);
    auto offsets = kromadot::parse_offsets(text);
    if (!colors && colors.error().empty()) __builtin_trap();
    if (!offsets && offsets.error().empty()) __builtin_trap();
    auto built = kromadot::build_conversion_job(text, text);
    if (built.job.palette.empty() && !colors) __builtin_trap();  // a failed text always falls back
    return 0;
}
