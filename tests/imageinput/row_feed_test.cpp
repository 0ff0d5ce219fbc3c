// The feed between the decoder's thread and the dithering's, on two real
// threads: a table of the ways a decoder can hand its rows over, each
// against a reader that waits for bands of rows as the dithering does and
// checks every row it is let through.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imageinput/decoded_picture.hpp"
#include "imageinput/row_feed.hpp"

namespace kromadot {
namespace {

constexpr std::uint32_t width = 5;
constexpr std::uint32_t height = 40;

std::uint8_t byte_of(std::uint32_t y, std::uint32_t i) { return static_cast<std::uint8_t>(y * 7 + i + 1); }

struct Schedule {
    const char* name;
    bool starts;              // the picture reaches the feed at all
    std::uint32_t rows;       // rows the decoder gets through
    std::uint32_t burst;      // rows written before each report
    std::uint32_t pause_every;  // a short sleep after this many reports (0: never)
    bool whole;               // handed over whole, every row at once
};

void PrintTo(const Schedule& s, std::ostream* os) { *os << s.name; }

// The decoder's side: writes row y before it reports it, as a decoder does.
void produce(RowFeed& feed, const Schedule& s) {
    if (!s.starts) {
        end_feed(feed);
        return;
    }
    DecodedPicture picture = make_picture(width, height, SampleFormat::rgb8);
    if (s.whole) {
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t i = 0; i < width * 3; ++i) picture.samples[y * width * 3 + i] = byte_of(y, i);
        }
        feed_whole(feed, RgbRaster{width, height, std::move(picture.samples)});
        end_feed(feed);
        return;
    }
    const RowSink sink = row_sink(feed);
    std::uint8_t* rows = begin_rows(&sink, picture);
    std::uint32_t reports = 0;
    for (std::uint32_t y = 0; y < s.rows;) {
        const std::uint32_t stop = std::min(s.rows, y + s.burst);
        for (; y < stop; ++y) {
            for (std::uint32_t i = 0; i < width * 3; ++i) rows[y * width * 3 + i] = byte_of(y, i);
        }
        rows_done(&sink, y);
        if (s.pause_every != 0 && ++reports % s.pause_every == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    end_feed(feed);
}

class RowFeedOnTwoThreads : public ::testing::TestWithParam<Schedule> {};

TEST_P(RowFeedOnTwoThreads, TheReaderGetsEveryRowGivenAndNoOther) {
    const Schedule& s = GetParam();
    const std::uint32_t given = s.starts ? (s.whole ? height : s.rows) : 0;
    for (const std::uint32_t band : {1u, 3u, 16u, height}) {
        SCOPED_TRACE("bands of " + std::to_string(band));
        RowFeed feed;
        std::jthread decoder([&feed, &s] { produce(feed, s); });
        const std::optional<RgbRaster> picture = wait_for_picture(feed);
        ASSERT_EQ(picture.has_value(), s.starts);
        if (!picture) continue;
        ASSERT_EQ(picture->width, width);
        ASSERT_EQ(picture->height, height);
        std::uint32_t seen = 0;
        while (seen < height) {
            const std::uint32_t wanted = std::min(height, seen + band);
            if (!wait_for_rows(feed, wanted)) break;
            for (std::uint32_t y = seen; y < wanted; ++y) {
                for (std::uint32_t i = 0; i < width * 3; ++i) {
                    ASSERT_EQ(picture->bytes[y * width * 3 + i], byte_of(y, i)) << "row " << y;
                }
            }
            seen = wanted;
        }
        // Every row given was let through, up to the last whole band.
        EXPECT_LE(seen, given);
        EXPECT_GT(seen + band, given);
        EXPECT_EQ(wait_for_rows(feed, given), true);
        if (given < height) {
            EXPECT_FALSE(wait_for_rows(feed, given + 1));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Schedules, RowFeedOnTwoThreads,
                         ::testing::Values(Schedule{"steady", true, height, 1, 0, false},
                                           Schedule{"bursty", true, height, 7, 2, false},
                                           Schedule{"slow_steady", true, height, 1, 1, false},
                                           Schedule{"stops_at_row_17", true, 17, 2, 3, false},
                                           Schedule{"stops_before_the_first_row", true, 0, 1, 0, false},
                                           Schedule{"never_starts", false, 0, 1, 0, false},
                                           // Every row is there, and the load then fails (a bad
                                           // checksum after the last row): the feed says nothing
                                           // of that, the load's outcome does.
                                           Schedule{"fails_after_the_last_row", true, height, 40, 0, false},
                                           Schedule{"whole", true, height, 0, 0, true}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace kromadot
