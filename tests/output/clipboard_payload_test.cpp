#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.hpp"
#include "output/clipboard_payload.hpp"
#include "common/given_back_text.hpp"

namespace kromadot {
namespace {

std::string large_text(std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    for (std::size_t i = 0; i < bytes; ++i) text += "0123456789abcdef"[i % 16];
    return text;
}

// Gives text back as a platform may (common/given_back_text.hpp), and notes
// the ranges.
struct Forgetting {
    std::mutex lock;
    std::vector<std::pair<const char*, std::size_t>> ranges;

    static void forget(void* context, const char* bytes, std::size_t size) {
        auto& self = *static_cast<Forgetting*>(context);
        overwrite_given_back(bytes, size);
        const std::lock_guard held(self.lock);
        self.ranges.emplace_back(bytes, size);
    }
    TextRelease release() { return {this, &Forgetting::forget}; }
};

PayloadPlan planned(std::string_view text, std::size_t threads) {
    PayloadPlan plan = start_payload(text, threads);
    count_payload(plan, text);
    return plan;
}

// A text of this many bytes, with `bytes` written over it wherever a cut
// into 2 to 16 slices falls, so that whatever the number of threads some of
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
        for (std::size_t threads = 1; threads <= max_payload_threads; ++threads) {
            const std::string where = c.name + ", " + std::to_string(threads) + " threads";
            std::string text = c.text;  // overwritten where forgotten
            PayloadPlan plan = planned(text, threads);
            ASSERT_EQ(payload_units(plan), expected.size()) << where;
            constexpr char16_t guard = 0xBEEF;
            std::vector<char16_t> block(expected.size() + 1, guard);
            Forgetting forgetting;
            char16_t* const end = convert_payload(plan, text, block.data(), forgetting.release());
            ASSERT_EQ(end, block.data() + expected.size()) << where;
            EXPECT_TRUE(std::u16string(block.data(), expected.size()) == expected) << where;
            EXPECT_EQ(block.back(), guard) << where << ": written beyond the units";

            // What is given back: the first slice of each thread's two, so
            // about half the text, each byte at most once, and never the
            // slices still being read when the block is full.
            std::vector<bool> forgotten(text.size(), false);
            std::size_t bytes = 0;
            for (const auto& [start, size] : forgetting.ranges) {
                ASSERT_GE(start, text.data()) << where;
                ASSERT_LE(start + size, text.data() + text.size()) << where;
                for (std::size_t i = 0; i < size; ++i) {
                    const auto at = static_cast<std::size_t>(start - text.data()) + i;
                    ASSERT_FALSE(forgotten[at]) << where << ": byte " << at << " given back twice";
                    forgotten[at] = true;
                }
                bytes += size;
            }
            if (plan.slices.count >= 2) {
                EXPECT_GE(bytes * 5, text.size() * 2) << where << ": less than 2/5 of the text given back";
            }
            EXPECT_LE(bytes * 5, text.size() * 3) << where << ": more than 3/5 of the text given back";
        }
    }
}

// Where the clipboard cannot be opened or the block not had, the plan goes
// unused: its threads, waiting for the block, must be sent away, not left
// waiting for ever or writing anywhere.
TEST(ClipboardPayload, UnusedSendsItsThreadsAway) {
    const std::string text = large_text(std::size_t{2} << 20);
    for (std::size_t threads = 2; threads <= max_payload_threads; ++threads) {
        PayloadPlan started = start_payload(text, threads);
        EXPECT_EQ(started.slices.count, threads * payload_slices_a_thread);
        PayloadPlan counted = planned(text, threads);
        EXPECT_EQ(payload_units(counted), text.size());
    }
}

}  // namespace
}  // namespace kromadot
