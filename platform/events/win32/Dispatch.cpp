#include "platform/events/win32/Dispatch.h"

namespace qubrelo::win32 {

void DispatchQueuedMessage(MSG& message) {
    if (message.hwnd != nullptr) {
        const HWND root = ::GetAncestor(message.hwnd, GA_ROOT);
        // IsDialogMessageW translates and dispatches whatever it does not take itself.
        if (root != nullptr && (::GetWindowLongW(root, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) != 0 &&
            ::IsDialogMessageW(root, &message) != FALSE) {
            return;
        }
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
}

int RunMessageLoop() {
    MSG message;
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) return static_cast<int>(message.wParam);
        if (got == -1) return 1;  // not reached with these arguments, but never loops on it
        DispatchQueuedMessage(message);
    }
}

}  // namespace qubrelo::win32
