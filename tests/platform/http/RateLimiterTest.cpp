// The run's cap on bytes a second, on a clock of the test's own: what it lets through over any
// stretch of time, and what a taker that gives up leaves behind.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/http/RateLimiter.h"

namespace qubrelo::http {
namespace {

using namespace std::chrono_literals;
using Clock = RateLimiter::Clock;

// Time that moves only when the limiter sleeps; every sleep is recorded.
struct ManualTime {
    Clock::time_point now{};
    std::vector<Clock::duration> sleeps;

    RateLimiter::TimeSource Source() {
        return {[this] { return now; },
                [this](Clock::duration wait) {
                    sleeps.push_back(wait);
                    now += wait;
                }};
    }
    double Seconds() const { return std::chrono::duration<double>(now.time_since_epoch()).count(); }
};

struct Release {
    double at = 0;  // seconds
    std::uint64_t bytes = 0;
};

struct StreamCase {
    const char* name;
    std::uint64_t rate;
    std::uint64_t piece;
    std::size_t pieces;
};

class RateLimiterStream : public ::testing::TestWithParam<StreamCase> {};

// Pieces taken back to back go out at the rate: over any stretch between two of them, no more
// than the rate allows plus the bucket's burst, and the whole stream takes its time at the rate.
TEST_P(RateLimiterStream, StaysWithinTheRateOverEveryStretch) {
    const StreamCase& c = GetParam();
    ManualTime time;
    RateLimiter limiter(c.rate, time.Source());
    const double rate = static_cast<double>(c.rate);
    const double burst = std::max(1.0, rate * 0.05);
    std::vector<Release> releases;
    for (std::size_t i = 0; i < c.pieces; ++i) {
        ASSERT_TRUE(limiter.Take(c.piece, [] { return true; }));
        releases.push_back({time.Seconds(), c.piece});
    }
    for (const Clock::duration sleep : time.sleeps) {
        EXPECT_LE(sleep, RateLimiter::kSlice);
    }
    // Bytes let through at the instants from releases[i] to releases[j], both included.
    for (std::size_t i = 0; i < releases.size(); ++i) {
        std::uint64_t bytes = 0;
        for (std::size_t j = i; j < releases.size(); ++j) {
            bytes += releases[j].bytes;
            const double allowed = rate * (releases[j].at - releases[i].at) + burst + 1e-6;
            ASSERT_LE(static_cast<double>(bytes), allowed + static_cast<double>(c.piece))
                << "from piece " << i << " to " << j;
        }
    }
    const double total = static_cast<double>(c.piece * c.pieces);
    EXPECT_NEAR(releases.back().at, (total - burst) / rate, 0.001);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RateLimiterStream,
    ::testing::Values(StreamCase{"pieces_of_the_limiters_own_size", 512 * 1024, 8192, 400},
                      StreamCase{"pieces_larger_than_the_burst", 100000, 16384, 100},
                      StreamCase{"one_byte_pieces", 1000, 1, 3000},
                      StreamCase{"a_rate_of_one_byte", 1, 1024, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A bucket left alone fills up to its burst, no more: a taker after an hour's rest waits for
// everything beyond it.
TEST(RateLimiter, RestingFillsOnlyTheBurst) {
    ManualTime time;
    RateLimiter limiter(20000, time.Source());
    time.now += 1h;
    const Clock::time_point start = time.now;
    ASSERT_TRUE(limiter.Take(20000, [] { return true; }));
    // 20000 bytes at 20000 a second, less the 1000 (50 ms) the bucket held.
    EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(time.now - start), 950ms);
}

// A taker that stops waiting gives its bytes back: the next one is not held for them.
TEST(RateLimiter, ATakerThatGivesUpLeavesNoDebt) {
    ManualTime time;
    RateLimiter limiter(1000, time.Source());
    int asked = 0;
    EXPECT_FALSE(limiter.Take(100000, [&] { return ++asked < 3; }));
    // Asked before each slice: twice it let the wait go on, the third time it ended it.
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(time.sleeps,
              (std::vector<Clock::duration>{RateLimiter::kSlice, RateLimiter::kSlice}));
    // The bucket is full again (its burst of 50 bytes), not 100000 bytes in debt.
    const Clock::time_point before = time.now;
    EXPECT_TRUE(limiter.Take(50, [] { return true; }));
    EXPECT_EQ(time.now, before);
}

TEST(RateLimiter, PiecesAreSmallAgainstTheRate) {
    struct Row {
        std::uint64_t rate;
        std::size_t piece;
    };
    for (const Row row : {Row{1, 1024}, Row{500 * 1024, 8000}, Row{2 * 1024 * 1024, 32768},
                          Row{UINT64_MAX, 65536}}) {
        EXPECT_EQ(RateLimiter(row.rate).PieceSize(), row.piece) << row.rate;
    }
}

// On the real clock: a taker that would wait for days ends as soon as it is told to.
TEST(RateLimiter, AStopEndsALongWait) {
    RateLimiter limiter(1);
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    std::jthread stopper([&] {
        while (asked.load() < 2) std::this_thread::sleep_for(1ms);
        stop.store(true);
    });
    EXPECT_FALSE(limiter.Take(1 << 20, [&] {
        ++asked;
        return !stop.load();
    }));
}

}  // namespace
}  // namespace qubrelo::http
