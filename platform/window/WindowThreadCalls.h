#pragma once

// How other threads hand work to the window's thread: calls queued in order and run there when
// it handles events. One small interface, so that each system wakes its window its own way (Qt's
// posted events on Linux, a message posted to the window on Windows); each makes its own in its
// system's folder (posix/QtWindowThreadCalls.h, win32/).

#include <functional>

namespace qubrelo {

class WindowThreadCalls {
  public:
    virtual ~WindowThreadCalls() = default;

    // From any thread: runs call on the window's thread once it handles events, after every call
    // posted before it. Calls still waiting when this object goes never run, and a call posted
    // while it goes is dropped.
    virtual void Post(std::function<void()> call) = 0;
};

}  // namespace qubrelo
