#include "platform/events/Events.h"

#include "platform/events/detail/SystemEvents.h"

namespace qubrelo {
namespace {

thread_local EventClock* installedClock = nullptr;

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

ScopedEventClock::ScopedEventClock(EventClock& clock) : previous_(installedClock) {
    installedClock = &clock;
}

ScopedEventClock::~ScopedEventClock() { installedClock = previous_; }

void DelayWithEvents(int ms) {
    if (ms <= 0) {
        return;
    }
    if (installedClock != nullptr) {
        DelayOnClock(*installedClock, ms);
        return;
    }
    detail::DelayOnSystemClock(ms);
}

}  // namespace qubrelo
