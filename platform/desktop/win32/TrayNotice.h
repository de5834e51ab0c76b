#pragma once

// A notice in the taskbar's notification area (Shell_NotifyIconW with NIF_INFO; Windows 10 and
// 11 show it as a toast): an icon of the program's with a title and a text, up while the notice
// is, and gone when the user clicks or dismisses it, when the next save's notice replaces it, or
// when this object goes, so nothing of the program's is left in the notification area. An
// Explorer that restarts (its TaskbarCreated broadcast) gets an icon still up again. Its window
// is a hidden top-level one (a message-only window hears no broadcast), made on the first
// notice. Windows callers only; one thread, which handles its messages.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

namespace qubrelo::win32 {

class TrayNotice {
  public:
    // Run on a click on the notice or its icon, with the notice's file.
    using Clicked = std::function<void(const std::filesystem::path& file)>;

    // The message the shell sends the window about the icon.
    static constexpr UINT kCallbackMessage = WM_APP + 0x51;

    explicit TrayNotice(Clicked clicked);
    ~TrayNotice();
    TrayNotice(const TrayNotice&) = delete;
    TrayNotice& operator=(const TrayNotice&) = delete;

    // Shows the notice, in place of one still up. False when there is no window for it or the
    // shell has no notification area to take it; nothing is left up then.
    bool Show(const std::wstring& title, const std::wstring& text,
              const std::filesystem::path& file);
    // Whether a notice is up, as far as this side knows.
    bool Shown() const { return shown_; }
    // The window the shell's messages reach; none before the first notice.
    HWND Window() const { return window_; }
    // The id of the last notice's icon; each notice has an icon of its own.
    UINT IconId() const { return iconId_; }

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    bool MakeWindow();
    bool Add();
    void Remove();

    Clicked clicked_;
    HWND window_ = nullptr;
    UINT taskbarCreated_ = 0;
    UINT iconId_ = 0;
    bool shown_ = false;
    std::wstring title_;
    std::wstring text_;
    std::filesystem::path file_;
};

}  // namespace qubrelo::win32
