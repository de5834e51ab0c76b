#pragma once

// How other threads hand work to the window's thread: calls queued in order and run there when
// it handles events. One small interface, so that each system can wake its window its own way
// (Qt's posted events here; a message posted to the window would do on Windows).

#include <functional>
#include <memory>

class QWidget;

namespace qubrelo {

class WindowThreadCalls {
  public:
    virtual ~WindowThreadCalls() = default;

    // From any thread: runs call on the window's thread once it handles events, after every call
    // posted before it. Calls still waiting when this object goes never run, and a call posted
    // while it goes is dropped.
    virtual void Post(std::function<void()> call) = 0;
};

// Made and destroyed on the window's thread; window outlives it.
std::unique_ptr<WindowThreadCalls> MakeWindowThreadCalls(QWidget& window);

}  // namespace qubrelo
