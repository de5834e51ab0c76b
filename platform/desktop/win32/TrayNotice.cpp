#include "platform/desktop/win32/TrayNotice.h"

// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <utility>

namespace qubrelo::win32 {
namespace {

constexpr wchar_t kClassName[] = L"QubreloTrayNotice";

// The program's icon, the first in its resources, at the notification area's size; the
// system's application icon for a program without one.
HICON NoticeIcon() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const wchar_t* first = nullptr;
    ::EnumResourceNamesW(
        instance, MAKEINTRESOURCEW(14),  // RT_GROUP_ICON
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR first) -> BOOL {
            *reinterpret_cast<const wchar_t**>(first) = name;
            return FALSE;
        },
        reinterpret_cast<LONG_PTR>(&first));
    const int size = ::GetSystemMetrics(SM_CXSMICON);
    if (first != nullptr) {
        if (const auto icon = static_cast<HICON>(
                ::LoadImageW(instance, first, IMAGE_ICON, size, size, LR_SHARED))) {
            return icon;
        }
    }
    return ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
}

// Copies text into one of the structure's fixed fields; a text too long for it ends in "…".
template <std::size_t N>
void CopyField(wchar_t (&field)[N], const std::wstring& text) {
    if (text.size() < N) {
        std::wmemcpy(field, text.c_str(), text.size() + 1);
        return;
    }
    std::wmemcpy(field, text.c_str(), N - 2);
    field[N - 2] = L'\u2026';
    field[N - 1] = L'\0';
}

}  // namespace

TrayNotice::TrayNotice(Clicked clicked) : clicked_(std::move(clicked)) {}

TrayNotice::~TrayNotice() {
    Remove();
    if (window_ != nullptr) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
}

bool TrayNotice::MakeWindow() {
    if (window_ != nullptr) return true;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TrayNotice::Procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return false;
    }
    // Never shown; top-level, so that Explorer's broadcast reaches it.
    window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"Qubrelo", WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    if (window_ == nullptr) return false;
    taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    return true;
}

bool TrayNotice::Show(const std::wstring& title, const std::wstring& text,
                      const std::filesystem::path& file) {
    // A new icon for each notice: what the shell still says of the last one is told apart.
    Remove();
    if (!MakeWindow()) return false;
    title_ = title;
    text_ = text;
    file_ = file;
    ++iconId_;
    shown_ = Add();
    return shown_;
}

bool TrayNotice::Add() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = iconId_;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP | NIF_INFO;
    data.uCallbackMessage = kCallbackMessage;
    data.hIcon = NoticeIcon();
    CopyField(data.szTip, title_);
    CopyField(data.szInfoTitle, title_);
    CopyField(data.szInfo, text_);
    data.dwInfoFlags = NIIF_INFO | NIIF_RESPECT_QUIET_TIME;
    if (::Shell_NotifyIconW(NIM_ADD, &data) == FALSE) return false;
    // Clicks on the notice itself, and the notice's end, come as their own events.
    data.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &data);
    return true;
}

void TrayNotice::Remove() {
    if (!shown_) return;
    shown_ = false;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = iconId_;
    ::Shell_NotifyIconW(NIM_DELETE, &data);
}

LRESULT CALLBACK TrayNotice::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (auto* self = reinterpret_cast<TrayNotice*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
        return self->Handle(window, message, wParam, lParam);
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT TrayNotice::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == taskbarCreated_ && taskbarCreated_ != 0) {
        // Explorer started again without the icons it had: the notice still up comes back.
        if (shown_) shown_ = Add();
        return 0;
    }
    if (message == kCallbackMessage) {
        // Version 4: the event in the low word, the icon's id in the high one.
        if (HIWORD(lParam) != iconId_ || !shown_) return 0;
        switch (LOWORD(lParam)) {
            case NIN_BALLOONUSERCLICK:
            case NIN_SELECT:
            case NIN_KEYSELECT: {
                const std::filesystem::path file = file_;
                Remove();
                if (clicked_) clicked_(file);
                return 0;
            }
            case NIN_BALLOONTIMEOUT:
                // Closed by the user, or its time ran out: nothing is left behind.
                Remove();
                return 0;
            default:
                return 0;
        }
    }
    if (message == WM_DESTROY) {
        Remove();
        window_ = nullptr;
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace qubrelo::win32
