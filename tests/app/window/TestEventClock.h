#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "platform/events/Events.h"

namespace qubrelo::testing {

// A clock for the waits it is given to (WindowServices::UseEventClock, DelayWithEvents). Its time
// starts at 0 and moves only when a wait asks it to, so the one- and two-second waits of the
// handlers pass at once. Work put at a time (At) runs when a wait's time reaches it, as a timer
// would: inside that wait, so it may start waits of its own, nested.
class TestEventClock final : public EventClock {
  public:
    std::int64_t NowMs() const override { return now_; }

    void AdvanceTowards(std::int64_t deadlineMs) override {
        const auto next = due_.begin();
        if (next == due_.end() || next->first > deadlineMs) {
            now_ = deadlineMs;
            return;
        }
        now_ = std::max(now_, next->first);
        std::function<void()> work = std::move(next->second);
        due_.erase(next);
        work();
    }

    // Runs work once a wait reaches ms on this clock; work put at the same time runs in order.
    void At(std::int64_t ms, std::function<void()> work) { due_.emplace(ms, std::move(work)); }

  private:
    std::int64_t now_ = 0;
    std::multimap<std::int64_t, std::function<void()>> due_;
};

}  // namespace qubrelo::testing
