#pragma once

// The window's thread reached through Qt's event loop.

#include <memory>

#include "platform/window/WindowThreadCalls.h"

class QWidget;

namespace qubrelo {

// Made and destroyed on the window's thread; window outlives it.
std::unique_ptr<WindowThreadCalls> MakeWindowThreadCalls(QWidget& window);

}  // namespace qubrelo
