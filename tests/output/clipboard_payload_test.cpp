#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "output/clipboard_payload.hpp"

namespace kromadot {
namespace {

std::string large_text(std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    for (std::size_t i = 0; i < bytes; ++i) text += "0123456789abcdef"[i % 16];
    return text;
}

// A text of this many bytes, with `bytes` written over it wherever a cut
// into 2 to 8 slices falls, so that whatever the number of threads some of
// them cover a cut.
std::string with_bytes_at_the_cuts(std::size_t size, const std::string& bytes) {
    std::string text = large_text(size);
    for (std::size_t slices = 2; slices <= max_utf16_slices; ++slices) {
        for (std::size_t k = 1; k < slices; ++k) text.replace(size * k / slices - 1, bytes.size(), bytes);
    }
    return text;
}

TEST(ClipboardPayload, OnAnyNumberOfThreadsIsTheOneThreadConversion) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    struct Case {
        std::string name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"ASCII just below 1 MiB", large_text(mib - 1)},
        {"ASCII of 1 MiB", large_text(mib)},
        {"ASCII just above 1 MiB", large_text(mib + 1)},
        {"U+20AC over the cuts", with_bytes_at_the_cuts(mib + 7, "\xE2\x82\xAC")},
        {"U+1F600 over the cuts", with_bytes_at_the_cuts(mib + 3, "\xF0\x9F\x98\x80")},
        {"continuation bytes over the cuts", with_bytes_at_the_cuts(mib + 5, "\x80\x80\x80")},
        {"a cut sequence over the cuts", with_bytes_at_the_cuts(mib, "\xF0\x9F" "A")},
    };
    for (const Case& c : cases) {
        const std::u16string expected = utf8_to_utf16(c.text);
        for (std::size_t threads = 1; threads <= max_utf16_slices; ++threads) {
            const std::string where = c.name + ", " + std::to_string(threads) + " threads";
            PayloadPlan plan = plan_payload(c.text, threads);
            ASSERT_EQ(payload_units(plan), expected.size()) << where;
            constexpr char16_t guard = 0xBEEF;
            std::vector<char16_t> block(expected.size() + 1, guard);
            char16_t* const end = convert_payload(plan, c.text, block.data());
            ASSERT_EQ(end, block.data() + expected.size()) << where;
            EXPECT_TRUE(std::u16string(block.data(), expected.size()) == expected) << where;
            EXPECT_EQ(block.back(), guard) << where << ": written beyond the units";
        }
    }
}

// Where the clipboard cannot be opened or the block not had, the plan goes
// unused: its threads, waiting for the block, must be sent away, not left
// waiting for ever or writing anywhere.
TEST(ClipboardPayload, UnusedSendsItsThreadsAway) {
    const std::string text = large_text(std::size_t{2} << 20);
    for (std::size_t threads = 2; threads <= max_utf16_slices; ++threads) {
        PayloadPlan plan = plan_payload(text, threads);
        EXPECT_EQ(plan.slices.count, threads);
    }
}

}  // namespace
}  // namespace kromadot
