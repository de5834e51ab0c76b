#include "platform/events/Events.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/events/detail/SystemEvents.h"
#include "platform/events/win32/Dispatch.h"

namespace qubrelo {
namespace {

// Handles the messages pending for the calling thread. A WM_QUIT belongs to the thread's own
// message loop further out: it is posted again for that loop, and the pump stops there and says
// so, the way a Qt wait ends when the application quits.
bool PumpPendingMessages() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        if (message.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        win32::DispatchQueuedMessage(message);
    }
    return true;
}

}  // namespace

void ProcessEvents() { PumpPendingMessages(); }

namespace detail {

void DelayOnSystemClock(int ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (!PumpPendingMessages()) {
            return;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) {
            return;
        }
        // Sleeps until a message arrives or the time is up, one past it so the wait is over when
        // the sleep ends. MWMO_INPUTAVAILABLE also wakes for messages that came in meanwhile.
        const auto timeout = static_cast<DWORD>(std::min<std::int64_t>(left + 1, INFINITE - 1));
        ::MsgWaitForMultipleObjectsEx(0, nullptr, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

}  // namespace detail
}  // namespace qubrelo
