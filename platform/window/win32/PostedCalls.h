#pragma once

// How other threads reach the window's thread on Windows: calls queued in order and run when a
// message posted to a message-only window of that thread is dispatched, by its message loop or
// by any wait that handles its messages. Windows callers only.

#include <memory>

#include "platform/window/WindowThreadCalls.h"

namespace qubrelo::win32 {

// Made and destroyed on the window's thread; null when the system refused the window it posts
// to.
std::unique_ptr<WindowThreadCalls> MakePostedWindowThreadCalls();

}  // namespace qubrelo::win32
