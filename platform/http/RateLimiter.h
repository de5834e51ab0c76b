#pragma once

// One cap on the bytes a second that any number of transfers receive together: a token bucket
// behind one lock, with a small burst. The owner of a run makes one and hands it to each of its
// transfers (DownloadOptions::rateLimiter); each transfer takes its bytes from it as they arrive
// and, while they are not yet paid for, holds them, so the server is slowed by the transport's
// own flow control.
//
// A take is never refused: the bucket goes into debt and the taker waits until the debt is paid.
// Takers are served in the order they came, however large their pieces, and over any stretch of
// time the bytes let through stay within the rate times that time, plus the burst.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace qubrelo::http {

class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    // Where the limiter reads the time and how it waits; tests pass a clock of their own.
    struct TimeSource {
        std::function<Clock::time_point()> now;
        std::function<void(Clock::duration)> sleep;
    };

    // The longest a taker waits before it asks again whether to go on waiting.
    static constexpr std::chrono::milliseconds kSlice{50};

    // bytesPerSecond must be at least 1.
    explicit RateLimiter(std::uint64_t bytesPerSecond);
    RateLimiter(std::uint64_t bytesPerSecond, TimeSource time);
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    // Takes bytes from the bucket and returns once they are paid for: at once when the bucket
    // holds them. While waiting, asks keepWaiting before every slice of at most kSlice; when it
    // says no, the bytes go back to the bucket and Take returns false.
    bool Take(std::uint64_t bytes, const std::function<bool()>& keepWaiting);

    std::uint64_t BytesPerSecond() const { return bytesPerSecond_; }
    // The most bytes a transfer should hand to Take at once: a small part of a second's worth, so
    // that a piece let through in one go stays small against the rate.
    std::size_t PieceSize() const;

  private:
    void Refill(Clock::time_point now);  // under lock_

    const std::uint64_t bytesPerSecond_;
    const double rate_;   // bytes a second
    const double burst_;  // what a bucket left alone fills up to
    const TimeSource time_;
    std::mutex lock_;  // guards level_ and updated_
    double level_;     // bytes that may go at once; below zero, the debt of the takers waiting
    Clock::time_point updated_;
};

}  // namespace qubrelo::http
