/*
 * Carries out the window services on a FormWindow for Win32: control properties are set and read
 * by the form's control names, and message boxes and the folder chooser are shown for the window.
 * Input can also be held while work runs on the window's thread. The constructor copies each form
 * row's description and accessible name into the annotations, and installs a hook that turns
 * WM_CLOSE into a close request while a hold is active. Holds nest through hold_ and each hold's
 * outer_: a new hold becomes the innermost, the previous one returns when it ends, and a close
 * asked for during any hold travels outward until the last hold posts WM_CLOSE.
 */
#include "platform/window/win32/Win32WindowServices.h"

// After windows.h, whose types they use.
#include <shobjidl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "platform/events/Events.h"
#include "platform/window/WindowPolicy.h"
#include "platform/window/win32/Com.h"
#include "platform/window/win32/PostedCalls.h"
#include "platform/window/win32/WideText.h"

namespace qubrelo::win32 {
namespace {

// A Text or a Utf8Text as UTF-16; nothing for other values.
std::optional<std::wstring> WideValue(const PropertyValue& value) {
    // Text goes through WideFromText and Utf8Text through its utf8 member; bool, int32 and any
    // other value give nothing, so Apply rejects them for text properties.
    if (const Text* text = std::get_if<Text>(&value)) return WideFromText(*text);
    if (const Utf8Text* text = std::get_if<Utf8Text>(&value)) return WideFromUtf8(text->utf8);
    return std::nullopt;
}

// Plain and transparent labels both count; Apply gives quiet texts only to these two kinds.
bool IsLabel(const form::Control& row) {
    return row.kind == form::Kind::Label || row.kind == form::Kind::TransparentLabel;
}

// Messages the hold drops: the keys, and the mouse's and the pen's and fingers' presses in the
// window. Moves pass (they only light up what is under the pointer), and so does all that
// reaches the frame: it moves, minimises or closes the window, and a close comes as WM_CLOSE.
bool IsInput(UINT message) {
    // The whole key range, so WM_CHAR and the system keys are dropped as well as plain key
    // presses.
    if (message >= WM_KEYFIRST && message <= WM_KEYLAST) return true;
    // Every client mouse message but the move, the wheel included: a WM_MOUSEWHEEL is dropped and
    // a WM_MOUSEMOVE passes. The non-client messages (WM_NCLBUTTONDOWN and the like) lie below
    // this range, which is why the frame keeps working.
    if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) return message != WM_MOUSEMOVE;
    // Touch and pointer messages, WM_POINTERUPDATE among them, are dropped too.
    switch (message) {
        case WM_TOUCH:
        case WM_POINTERDOWN:
        case WM_POINTERUP:
        case WM_POINTERUPDATE:
        case WM_POINTERWHEEL:
        case WM_POINTERHWHEEL:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Keeps every bit the caller passed and adds MB_TASKMODAL unless MB_SYSTEMMODAL is among them;
// e.g. MB_YESNO comes back as MB_YESNO | MB_TASKMODAL.
UINT MessageBoxStyle(int style) {
    auto shown = static_cast<UINT>(style);
    if ((shown & MB_SYSTEMMODAL) == 0) shown |= MB_TASKMODAL;
    return shown;
}

int MessageBoxResult(int answer) {
    // IDOK through IDNO are 1 through 7, so subtracting IDOK maps them onto 0 through 6; the 0 of
    // a failed MessageBoxW, or any other value, becomes kMessageBoxResultCancel.
    return answer >= IDOK && answer <= IDNO ? answer - IDOK : kMessageBoxResultCancel;
}

class Win32WindowServices::Hold final : public InputHold {
  public:
    // Becomes the innermost hold and keeps the one before in outer_ to put back on destruction, so
    // holds have to end in the reverse of the order they were made.
    Hold(Win32WindowServices& services, std::atomic<bool>& stop)
        : services_(services), stop_(stop), outer_(services.hold_) {
        services_.hold_ = this;
    }

    ~Hold() override {
        services_.hold_ = outer_;
        // Without a close request nothing more happens; a request is handed outward while any hold
        // remains, and only the outermost posts WM_CLOSE.
        if (!closeRequested_) return;
        if (outer_ != nullptr) {
            outer_->RequestClose();  // it closes the window once it ends in turn
        } else if (const HWND window = services_.window_.Handle(); window != nullptr) {
            ::PostMessageW(window, WM_CLOSE, 0, 0);
        }
    }

    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    void HandleEvents() override {
        MSG message;
        // Drains every message waiting for the thread, for all its windows, and returns once none
        // is left instead of waiting for more.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
            if (message.message == WM_QUIT) {
                // The message loop further out ends on it.
                ::PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            // Dropped input is taken off the queue, not put back: once the hold ends it is gone,
            // apart from what Note did with it.
            if (IsInput(message.message)) {
                Note(message);
                continue;
            }
            // No key gets here, so there is nothing to translate.
            ::DispatchMessageW(&message);
        }
    }

    bool CloseRequested() const override { return closeRequested_; }

    // Reached from the close hook, from Alt+F4 and from an inner hold that ends; sets stop as
    // Escape does, and also marks the close so the destructor passes it on.
    void RequestClose() {
        closeRequested_ = true;
        stop_.store(true, std::memory_order_relaxed);
    }

  private:
    // What a dropped key still does.
    void Note(const MSG& message) {
        // Escape only sets stop; the window stays open.
        if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
            stop_.store(true, std::memory_order_relaxed);
        } else if (message.message == WM_SYSKEYDOWN && message.wParam == VK_F4) {
            RequestClose();  // Alt+F4, which the window would have turned into WM_CLOSE
        }
    }

    Win32WindowServices& services_;
    std::atomic<bool>& stop_;
    // The hold that was innermost when this one was made; null for the outermost.
    Hold* const outer_;
    bool closeRequested_ = false;
};

Win32WindowServices::Win32WindowServices(FormWindow& window)
    : WindowServices(MakePostedWindowThreadCalls()), window_(window) {
    // Each row's description is kept under its form name for Read, since the annotations are only
    // written to; the description and the accessible name both go to the control's annotations.
    for (const form::Control& row : window_.Form().controls) {
        const HWND control = window_.Control(row.name);
        descriptions_.emplace(std::string(row.name), WideFromUtf8(row.description));
        annotations_.SetDescription(control, WideFromUtf8(row.description));
        annotations_.SetName(control, WideFromUtf8(row.accessibleName));
    }
    // Only WM_CLOSE during a hold gets an answer, 0, and the window stays open; with no hold, or
    // for any other message, the hook gives no answer.
    closeHook_ = window_.AddMessageHook([this](UINT message, WPARAM, LPARAM) {
        std::optional<LRESULT> answer;
        if (message == WM_CLOSE && hold_ != nullptr) {
            hold_->RequestClose();
            answer = 0;
        }
        return answer;
    });
}

Win32WindowServices::~Win32WindowServices() { StopCalls(); }

bool Win32WindowServices::IsWindowActive() const {
    const HWND window = window_.Handle();
    // A window without a handle counts as inactive.
    return window != nullptr && ::GetForegroundWindow() == window;
}

bool Win32WindowServices::MessageBoxFits(const Text& text) const {
    const UINT dpi = window_.Dpi();
    // Scales 96-dpi units to the window's dpi: at 144 dpi, 1024 becomes 1536.
    const auto scaled = [dpi](int units) { return ::MulDiv(units, static_cast<int>(dpi), 96); };
    // The area used when the monitor's work area can't be read: 1024 by 768 at 96 dpi, scaled.
    RECT area{0, 0, scaled(1024), scaled(768)};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (::GetMonitorInfoW(::MonitorFromWindow(window_.Handle(), MONITOR_DEFAULTTOPRIMARY),
                          &monitor) != FALSE) {
        area = monitor.rcWork;
    }
    const auto [width, height] = window_policy::MessageBoxTextRoom(
        area.right - area.left, area.bottom - area.top, static_cast<int>(dpi));
    const LOGFONTW wanted = SystemMessageFont(dpi);
    const OwnedFont font(::CreateFontIndirectW(&wanted));
    const HDC dc = ::GetDC(nullptr);
    // With no screen DC to measure with, the text is taken to fit.
    if (dc == nullptr) return true;
    const HGDIOBJ previous =
        ::SelectObject(dc, font ? font.get() : ::GetStockObject(DEFAULT_GUI_FONT));
    const std::wstring shown = WideFromText(text);
    // DT_CALCRECT keeps this width and moves bottom down to the height the wrapped text needs; a
    // room of 0 or less is raised to 1.
    RECT needed{0, 0, std::max(width, 1), 0};
    ::DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &needed,
                DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    ::SelectObject(dc, previous);
    ::ReleaseDC(nullptr, dc);
    // Only the height decides, since the wrapping holds the width to the room.
    return needed.bottom - needed.top <= height;
}

std::unique_ptr<InputHold> Win32WindowServices::HoldInput(std::atomic<bool>& stop) {
    return std::make_unique<Hold>(*this, stop);
}

bool Win32WindowServices::Apply(std::string_view control, ControlProperty property,
                                const PropertyValue& value) {
    // The caption belongs to the window itself, so it needs no form row and takes only a Text.
    if (property == ControlProperty::Caption) {
        const Text* caption = std::get_if<Text>(&value);
        const HWND window = window_.Handle();
        return caption != nullptr && window != nullptr &&
               ::SetWindowTextW(window, WideFromText(*caption).c_str()) != FALSE;
    }
    const form::Control* row = window_.Row(control);
    const HWND child = window_.Control(control);
    // Every other property needs both a row in the form and a child window of that name.
    if (row == nullptr || child == nullptr) return false;
    switch (property) {
        case ControlProperty::Caption:
            return false;
        case ControlProperty::Text:
        case ControlProperty::QuietText: {
            const std::optional<std::wstring> text = WideValue(value);
            // Only labels take quiet texts: a label's new text is not announced unless it has
            // the focus, which a label never takes.
            if (!text || (property == ControlProperty::QuietText && !IsLabel(*row))) return false;
            window_.SetText(control, *text);
            return true;
        }
        case ControlProperty::ToolTip:
        case ControlProperty::Description: {
            const std::optional<std::wstring> text = WideValue(value);
            if (!text) return false;
            // A tooltip is the control's description too: set as well, so that a change is told.
            if (property == ControlProperty::ToolTip) window_.SetToolTip(control, *text);
            // The stored copy is what Read gives back for Description, whether a tooltip or a
            // description set it.
            descriptions_.insert_or_assign(std::string(control), *text);
            annotations_.SetDescription(child, *text);
            return true;
        }
        case ControlProperty::Disabled: {
            const bool* disabled = std::get_if<bool>(&value);
            if (disabled == nullptr) return false;
            // A control greyed out with the focus would leave the keys with nowhere to go.
            if (*disabled && ::GetFocus() == child) {
                // The focus moves to the next tab stop first; when the control itself is the only
                // one, the window takes it.
                const HWND next = ::GetNextDlgTabItem(window_.Handle(), child, FALSE);
                ::SetFocus(next != child ? next : window_.Handle());
            }
            ::EnableWindow(child, *disabled ? FALSE : TRUE);
            return true;
        }
        case ControlProperty::TextColour: {
            const std::int32_t* reference = std::get_if<std::int32_t>(&value);
            if (reference == nullptr) return false;
            // Only the low 24 bits, the red, green and blue bytes of a COLORREF, are kept; e.g. -1
            // becomes 0x00FFFFFF, white.
            window_.SetTextColour(control, static_cast<COLORREF>(*reference) & 0x00FFFFFF);
            return true;
        }
    }
    return false;
}

std::optional<Text> Win32WindowServices::Read(std::string_view control,
                                              ControlProperty property) const {
    if (property == ControlProperty::Caption) {
        const HWND window = window_.Handle();
        // A window without a handle reads as an empty caption, not as no value.
        return window != nullptr ? TextFromWide(WindowText(window)) : Text();
    }
    const HWND child = window_.Control(control);
    // An unknown name reads as no value; Read looks at no form row.
    if (child == nullptr) return std::nullopt;
    switch (property) {
        case ControlProperty::Caption:
            break;
        case ControlProperty::Text:
        case ControlProperty::QuietText:
            return TextFromWide(WindowText(child));
        case ControlProperty::ToolTip:
            return TextFromWide(window_.ToolTip(control));
        case ControlProperty::Description: {
            const auto found = descriptions_.find(control);
            // A control never described reads as empty text, not as no value.
            return found != descriptions_.end() ? TextFromWide(found->second) : Text();
        }
        case ControlProperty::Disabled:
            // Disabled reads as the text "1", enabled as "0".
            return Text(::IsWindowEnabled(child) != FALSE ? "0" : "1");
        case ControlProperty::TextColour:
            // A control with no colour of its own reports the system window-text colour, as a
            // decimal int32: pure red, COLORREF 0x0000FF, reads "255".
            return std::to_string(static_cast<std::int32_t>(
                window_.TextColour(control).value_or(::GetSysColor(COLOR_WINDOWTEXT))));
    }
    return std::nullopt;
}

int Win32WindowServices::ShowBox(const Text& text, int style, const Text& title) {
    const HWND window = window_.Handle();
    // Taken before the box shows, since the box changes what GetActiveWindow reports.
    const bool wasActive = window != nullptr && ::GetActiveWindow() == window;
    // No owner: task-modal disables the window (and every other of the thread) meanwhile.
    const int answer = ::MessageBoxW(nullptr, WideFromText(text).c_str(),
                                     WideFromText(title).c_str(), MessageBoxStyle(style));
    // A box without an owner hands the activation on to whatever comes next; the keys belong
    // to the window again, as they did before the box.
    if (wasActive && ::IsWindow(window) != FALSE) {
        ::SetForegroundWindow(window);
        ::SetActiveWindow(window);
    }
    return MessageBoxResult(answer);
}

std::optional<std::string> Win32WindowServices::ShowFolderChooser(const std::string& title,
                                                                  const std::string& start) {
    // Through the window thread's COM apartment (the program keeps one).
    IFileOpenDialog* made = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&made)))) {
        return std::nullopt;
    }
    const ComObject<IFileOpenDialog> dialog(made);
    FILEOPENDIALOGOPTIONS options = 0;
    // A failed GetOptions leaves options at 0, so only the folder flags are set.
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(WideFromUtf8(title).c_str());
    // An empty start, or one the shell can't parse, leaves the dialog in its default folder.
    if (!start.empty()) {
        IShellItem* folder = nullptr;
        if (SUCCEEDED(::SHCreateItemFromParsingName(WideFromUtf8(start).c_str(), nullptr,
                                                    IID_PPV_ARGS(&folder)))) {
            const ComObject<IShellItem> owned(folder);
            dialog->SetFolder(folder);
        }
    }
    if (FAILED(dialog->Show(window_.Handle()))) return std::nullopt;  // cancelled, or no dialog
    IShellItem* chosen = nullptr;
    if (FAILED(dialog->GetResult(&chosen))) return std::nullopt;
    const ComObject<IShellItem> result(chosen);
    wchar_t* path = nullptr;
    // A chosen item without a file-system path gives nothing.
    if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) {
        return std::nullopt;
    }
    // Converted before CoTaskMemFree releases the buffer GetDisplayName handed over.
    std::string utf8 = Utf8FromWide(path);
    ::CoTaskMemFree(path);
    return utf8;
}

void Win32WindowServices::WaitWithEvents(int ms, EventClock* clock) {
    qubrelo::DelayWithEvents(ms, clock);  // platform/events: this system's event loop
}

}  // namespace qubrelo::win32
