// qubrelo.exe: the window on Windows, with the options and the settings file of the other
// systems. A program of the Windows subsystem has no console of its own: what --help, --version
// and a refused option print goes to the output it was given, else to the console of the
// program that started it, else into a message box.

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/core/AppConfig.h"
#include "app/options/RunOptions.h"
#include "app/window/SharedState.h"
#include "app/window/view/win32/MainWindow.h"
#include "platform/console/Console.h"
#include "platform/desktop/DesktopShell.h"
#include "platform/events/win32/Dispatch.h"
#include "platform/files/win32/UniqueHandle.h"
#include "platform/http/HttpGlobal.h"
#include "platform/window/win32/Com.h"
#include "platform/window/win32/WideText.h"

namespace {

// The program's name, then its arguments in UTF-8, read from the command line the system keeps
// in UTF-16.
std::vector<std::string> Arguments(int argc, char* argv[]) {
    std::vector<std::string> arguments{"qubrelo"};
    for (std::string& argument : qubrelo::console::Arguments(argc, argv)) {
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

bool IsOutput(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Per-monitor DPI awareness, as the program's manifest declares it; a build without the manifest
// asks for it here. Where the manifest has set it, the call fails and changes nothing.
void BecomeDpiAware() {
    using SetContextFunction = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    const HMODULE user = ::GetModuleHandleW(L"user32.dll");
    const auto setContext = user == nullptr
                                ? nullptr
                                : reinterpret_cast<SetContextFunction>(reinterpret_cast<void*>(
                                      ::GetProcAddress(user, "SetProcessDpiAwarenessContext")));
    if (setContext != nullptr) setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

// Text for the user before any window opens.
void Tell(const std::string& out, const std::string& err, bool failed) {
    if (IsOutput(::GetStdHandle(STD_OUTPUT_HANDLE)) || IsOutput(::GetStdHandle(STD_ERROR_HANDLE))) {
        // Nothing is left to tell a failure to.
        static_cast<void>(qubrelo::console::Write(qubrelo::console::Stream::Output, out));
        static_cast<void>(qubrelo::console::Write(qubrelo::console::Stream::Error, err));
        return;
    }
    // The messages quote the command line and the settings file: escaped as the console's writer
    // escapes them.
    const std::wstring text =
        qubrelo::win32::WideFromUtf8(out + qubrelo::console::EscapeKeepingLines(err));
    if (::AttachConsole(ATTACH_PARENT_PROCESS) != FALSE) {
        qubrelo::files::UniqueHandle console(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                           FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                           nullptr, OPEN_EXISTING, 0, nullptr));
        if (console.valid()) {
            DWORD written = 0;
            ::WriteConsoleW(console.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                            nullptr);
            console.Close();
            ::FreeConsole();
            return;
        }
        ::FreeConsole();
    }
    ::MessageBoxW(nullptr, text.c_str(), L"Qubrelo",
                  (failed ? MB_ICONERROR : MB_ICONINFORMATION) | MB_OK | MB_TASKMODAL);
}

// How the program was asked to show its window (a shortcut may ask for it minimised).
int ShowCommand() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoW(&startup);
    return (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWNORMAL;
}

}  // namespace

int main(int argc, char* argv[]) {
    BecomeDpiAware();
    const std::filesystem::path settingsPath = qubrelo::options::SettingsFilePath();
    auto loaded = qubrelo::WindowConfigForStart(Arguments(argc, argv), settingsPath);
    if (const auto* exit = std::get_if<qubrelo::options::Exit>(&loaded)) {
        Tell(exit->out, exit->err, exit->exitCode != 0);
        return exit->exitCode;
    }
    const qubrelo::AppConfig config = std::get<qubrelo::AppConfig>(std::move(loaded));

    // Before any thread starts, and kept until every worker has been joined.
    const qubrelo::http::HttpGlobalInit http;
    // The window thread's COM apartment, for the window's whole life.
    const qubrelo::win32::ComApartment apartment;
    std::unique_ptr<qubrelo::SharedState> state = qubrelo::CreateSharedState();
    int result = 0;
    {
        std::unique_ptr<qubrelo::MainWindow> window =
            qubrelo::MainWindow::Create(config, *state, qubrelo::MakeDesktopShell());
        if (!window) {
            Tell({}, "qubrelo: the window could not be made\n", true);
            result = 1;
        } else {
            window->Show(ShowCommand());
            qubrelo::win32::RunMessageLoop();
            // Lookups still running stop and end before the state they write is released.
            window->StopAndJoinWorkers();
        }
    }
    qubrelo::ReleaseSharedState(state);
    return result;
}
