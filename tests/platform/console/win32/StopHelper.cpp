// Started by the console test with a console of its own: opens a RunWait, presses Ctrl-C in its
// console, and exits with the StopStatus the wait reports (0 when no request came in ten
// seconds, 1 when the wait could not be made or the key could not be sent).

#include <windows.h>

#include "platform/console/Console.h"

int main() {
    const auto wait = qubrelo::console::RunWait::Open();
    if (!wait) return 1;
    if (::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == FALSE) return 1;
    wait->Wait(std::nullopt, std::chrono::seconds(10));
    return wait->StopStatus();
}
