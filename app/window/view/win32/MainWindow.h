#pragma once

// The tool's one window on Windows: the form's window built natively (FormWindow), its window
// services, the created handler, and each control's notification routed to its handler of
// app/Handlers.h. The shared state must outlive the window.

#include <windows.h>

#include <memory>
#include <optional>

#include "app/core/AppConfig.h"
#include "app/window/AppContext.h"
#include "app/window/SharedState.h"
#include "platform/desktop/DesktopShell.h"
#include "platform/window/Workers.h"
#include "platform/window/win32/FormWindow.h"
#include "platform/window/win32/Win32WindowServices.h"

namespace qubrelo {

class MainWindow {
  public:
    // Made on the window's thread, hidden, its created handler run; nothing when the system
    // refused the window. desktop: the file manager the window reaches for a saved file (the
    // program passes MakeDesktopShell()); none: a click on the status label reaches nothing.
    static std::unique_ptr<MainWindow> Create(AppConfig config, SharedState& state,
                                              std::unique_ptr<DesktopShell> desktop = nullptr);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void Show(int command = SW_SHOWNORMAL) { form_->Show(command); }
    // Null once the window has been closed.
    HWND Handle() const { return form_->Handle(); }
    win32::FormWindow& Form() { return *form_; }
    win32::Win32WindowServices& Services() { return *services_; }
    AppContext& Context() { return *context_; }
    // Stops running lookups (their transfers abort) and waits for them; no lookup starts after.
    void StopAndJoinWorkers() { workers_.StopAndJoinWorkers(); }

  private:
    MainWindow(AppConfig config, std::unique_ptr<DesktopShell> desktop,
               std::unique_ptr<win32::FormWindow> form);
    std::optional<LRESULT> HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Command(HWND control, int notification);
    // The save folder's menu at a point of the screen (the keyboard's: at the focused control).
    void ShowSaveFolderMenu(HWND source, LPARAM at);
    static LRESULT CALLBACK LinkEditProcedure(HWND edit, UINT message, WPARAM wParam, LPARAM lParam,
                                              UINT_PTR id, DWORD_PTR self);
    bool LinkHoldsPrompt() const;

    AppConfig config_;
    std::unique_ptr<DesktopShell> desktop_;
    std::unique_ptr<win32::FormWindow> form_;
    std::unique_ptr<win32::Win32WindowServices> services_;
    // Declared after the services: destroyed, and so joined, before them.
    WorkerSet workers_;
    std::optional<AppContext> context_;
    win32::FormWindow::HookRegistration hook_;
    // The link box took the focus from a click: once the click is done, its prompt is selected.
    bool selectPromptAfterClick_ = false;
};

}  // namespace qubrelo
