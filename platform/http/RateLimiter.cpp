#include "platform/http/RateLimiter.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace qubrelo::http {
namespace {

// The burst is this long at the rate: what a bucket left alone lets through at once stays a
// small part of any window the rate is judged over.
constexpr double kBurstSeconds = 0.05;
// Pieces of a sixty-fourth of a second's worth, within libcurl's smallest receive buffer and a
// size at which a fast line still costs few calls.
constexpr std::uint64_t kPiecesPerSecond = 64;
constexpr std::size_t kSmallestPiece = 1024;
constexpr std::size_t kLargestPiece = 64 * 1024;

RateLimiter::TimeSource SystemTime() {
    return {[] { return RateLimiter::Clock::now(); },
            [](RateLimiter::Clock::duration wait) { std::this_thread::sleep_for(wait); }};
}

}  // namespace

RateLimiter::RateLimiter(std::uint64_t bytesPerSecond)
    : RateLimiter(bytesPerSecond, SystemTime()) {}

RateLimiter::RateLimiter(std::uint64_t bytesPerSecond, TimeSource time)
    : bytesPerSecond_(std::max<std::uint64_t>(bytesPerSecond, 1)),
      rate_(static_cast<double>(bytesPerSecond_)),
      burst_(std::max(1.0, rate_ * kBurstSeconds)),
      time_(std::move(time)),
      level_(burst_),
      updated_(time_.now()) {}

std::size_t RateLimiter::PieceSize() const {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(bytesPerSecond_ / kPiecesPerSecond,
                                                              kSmallestPiece, kLargestPiece));
}

void RateLimiter::Refill(Clock::time_point now) {
    if (now <= updated_) return;
    const double seconds = std::chrono::duration<double>(now - updated_).count();
    level_ = std::min(burst_, level_ + seconds * rate_);
    updated_ = now;
}

bool RateLimiter::Take(std::uint64_t bytes, const std::function<bool()>& keepWaiting) {
    Clock::time_point paid;
    {
        const std::lock_guard guard(lock_);
        const Clock::time_point now = time_.now();
        Refill(now);
        level_ -= static_cast<double>(bytes);
        if (level_ >= 0) return true;
        // Every taker before this one is in the debt already: this one goes after them.
        paid = now +
               std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(-level_ / rate_));
    }
    for (;;) {
        const Clock::time_point now = time_.now();
        if (now >= paid) return true;
        if (keepWaiting && !keepWaiting()) {
            const std::lock_guard guard(lock_);
            Refill(time_.now());
            level_ = std::min(burst_, level_ + static_cast<double>(bytes));
            return false;
        }
        time_.sleep(std::min<Clock::duration>(paid - now, kSlice));
    }
}

}  // namespace qubrelo::http
