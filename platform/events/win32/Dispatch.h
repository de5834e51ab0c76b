#pragma once

// How every message loop of the program hands on a message it took from the thread's queue.
// Windows callers only.

#include <windows.h>

namespace qubrelo::win32 {

// A window made of controls (WS_EX_CONTROLPARENT) gets the keyboard navigation of a dialog: Tab
// and Shift+Tab between its controls, the arrow keys between radio buttons, Enter and Escape as
// commands. Every other message is translated and dispatched.
void DispatchQueuedMessage(MSG& message);

// The thread's message loop: dispatches its messages as above until WM_QUIT, and returns the
// quit message's code.
int RunMessageLoop();

}  // namespace qubrelo::win32
