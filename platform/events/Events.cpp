#include "platform/events/Events.h"

#include "platform/events/detail/SystemEvents.h"

namespace qubrelo {
namespace {

// A wait on an installed clock: the pending events are handled, then the clock moves on, until
// its time reaches the deadline. Nothing blocks, so nothing needs waking when the application
// exits.
void DelayOnClock(EventClock& clock, int ms) {
    const std::int64_t deadline = clock.NowMs() + ms;
    for (;;) {
        ProcessEvents();
        if (clock.NowMs() >= deadline) {
            return;
        }
        clock.AdvanceTowards(deadline);
    }
}

}  // namespace

void DelayWithEvents(int ms, EventClock* clock) {
    if (ms <= 0) {
        return;
    }
    if (clock != nullptr) {
        DelayOnClock(*clock, ms);
        return;
    }
    detail::DelayOnSystemClock(ms);
}

}  // namespace qubrelo
