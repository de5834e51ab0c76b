// Presses Ctrl-C in the console of the process whose id it is given, as a person at that console
// would: qubrelo-get's end-to-end test starts the command with a console of its own, which the
// test itself cannot reach. Exits 0 when the key was sent.

#include <windows.h>

#include <cstdlib>

int main(int argc, char* argv[]) {
    if (argc != 2) return 2;
    const auto process = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
    ::FreeConsole();
    if (::AttachConsole(process) == FALSE) return 3;
    // The key reaches every process of that console, this one too: it ignores it.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    return ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE ? 0 : 4;
}
