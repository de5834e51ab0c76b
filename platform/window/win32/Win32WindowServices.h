#pragma once

// The window services on Win32, over a FormWindow: control properties by the form's names,
// MessageBoxW, the folder chooser, and the hold on the user's input while a transfer runs on the
// window's thread. Windows callers only.

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window/WindowServices.h"
#include "platform/window/win32/Accessibility.h"
#include "platform/window/win32/FormWindow.h"

namespace qubrelo::win32 {

// The style MessageBoxW is called with: the caller's, task-modal unless system-modal is asked
// for (no owner: every window of the thread is disabled while the box shows).
UINT MessageBoxStyle(int style);
// What ShowMessageBox answers for a result of MessageBoxW: IDOK 0, IDCANCEL 1, IDABORT 2,
// IDRETRY 3, IDIGNORE 4, IDYES 5, IDNO 6; a box that could not be shown counts as cancelled.
int MessageBoxResult(int answer);

class Win32WindowServices final : public WindowServices {
  public:
    // Made on the window's thread; the window outlives it, and it every hold it gives.
    explicit Win32WindowServices(FormWindow& window);
    ~Win32WindowServices() override;

    FormWindow& Window() const { return window_; }

    // Whether the window is the foreground one, taking the user's keys.
    bool IsWindowActive() const override;
    // Whether MessageBoxW lays out text with its OK button on the screen: text in the system's
    // message font at most about half the work area wide (500 pixels at 96 dpi at most), as tall
    // as the work area (768 at most) leaves beside the title, the button and the margins.
    bool MessageBoxFits(const Text& text) const override;
    // While the hold lives, its HandleEvents handles the thread's messages except the mouse's
    // clicks and the keys, which it drops: Escape sets stop, and Alt+F4 does what a close
    // request does. A close request (WM_CLOSE: the close button, the system menu, another
    // program) sets stop instead of closing, and the window gets WM_CLOSE again once the hold
    // ends.
    std::unique_ptr<InputHold> HoldInput(std::atomic<bool>& stop) override;
    bool InputHeld() const { return hold_ != nullptr; }

  protected:
    bool Apply(std::string_view control, ControlProperty property,
               const PropertyValue& value) override;
    std::optional<Text> Read(std::string_view control, ControlProperty property) const override;
    int ShowBox(const Text& text, int style, const Text& title) override;
    std::optional<std::string> ShowFolderChooser(const std::string& title,
                                                 const std::string& start) override;
    void WaitWithEvents(int ms, EventClock* clock) override;

  private:
    class Hold;

    FormWindow& window_;
    // What assistive technology reads as each control's description, by form name, as the
    // annotations tell it.
    std::map<std::string, std::wstring, std::less<>> descriptions_;
    AccessibleAnnotations annotations_;
    Hold* hold_ = nullptr;  // the innermost hold while one runs
    FormWindow::HookRegistration closeHook_;
};

}  // namespace qubrelo::win32
