#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/core/AppConfig.h"
#include "app/window/SharedState.h"
#include "platform/window/WindowServices.h"
#include "platform/window/Workers.h"
#include "text/DateTime.h"

namespace qubrelo {

class DesktopShell;

// What every handler of the main window works with. The window owns the services and the
// workers; the state is created before the window and released after it.
struct AppContext {
    const AppConfig& config;
    SharedState& state;
    WindowServices& window;
    WorkerSet& workers;

    // Window's thread only. True while a save's transfer runs: the transfer's progress handles
    // window events, and no other transfer may start on this thread inside it, so the save and
    // update buttons refuse meanwhile and a link check waits until the transfer is over.
    bool saving = false;
    bool linkCheckWaiting = false;
    // Waits before a save's retry; false gives up. Empty: the window waits, painting meanwhile.
    std::function<bool(std::chrono::milliseconds)> retryWait = {};
    // Window's thread only. Where saves go: the config's save directory at first, then a folder
    // chosen in the window; empty: the current directory at each save.
    Text saveDirectory = {};
    // The file manager and notices; none in tests that do not ask for them. Owned by the window.
    DesktopShell* desktop = nullptr;
    // Window's thread only. The file the last save wrote, until the next save starts: a click on
    // the status label shows it in its folder.
    std::filesystem::path savedFile = {};
    // Now and the clock preference of the save names; a test gives its own.
    DateTimeEnvironment dateTime = SystemDateTimeEnvironment();
};

}  // namespace qubrelo
