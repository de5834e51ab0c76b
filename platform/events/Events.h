#pragma once

#include <cstdint>

namespace qubrelo {

// Handles the window events pending for the calling thread, then returns. Threads without a
// window (the lookup workers) have none, so for them it returns at once.
void ProcessEvents();

// Test seam: the time the waits of DelayWithEvents pass on. Without one a wait sleeps in the
// event loop on the steady clock. A test gives a clock whose time moves only when a wait asks it
// to, so a wait of seconds passes at once and still handles the pending events.
class EventClock {
  public:
    virtual ~EventClock() = default;
    // The clock's time in milliseconds.
    virtual std::int64_t NowMs() const = 0;
    // Called by a wait that is not over once the pending events are handled: moves the time on,
    // never past deadlineMs. Work the clock holds for an earlier time may run first (and may
    // wait itself, nested).
    virtual void AdvanceTowards(std::int64_t deadlineMs) = 0;
};

// Returns at once for ms <= 0; otherwise handles events as they come until more than ms
// milliseconds have passed, or at once when the application exits meanwhile. Sleeps while
// nothing is pending: it never spins a core. The time is clock's when one is given.
void DelayWithEvents(int ms, EventClock* clock = nullptr);

}  // namespace qubrelo
