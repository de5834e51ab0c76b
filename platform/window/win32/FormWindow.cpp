#include "platform/window/win32/FormWindow.h"

// After windows.h, whose types they use.
#include <commctrl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "platform/window/WindowPolicy.h"
#include "platform/window/win32/WideText.h"

namespace qubrelo::win32 {
namespace {

constexpr wchar_t kClassName[] = L"QubreloFormWindow";
// A fixed frame: a caption with the system menu and the minimise button, no sizing border and
// no maximise button.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// Controls inside get a dialog's keyboard navigation (platform/events/win32/Dispatch.h).
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;
constexpr UINT kFormDpi = 96;

// Faces with the Chinese characters every text of the window has, in order of preference: the
// system's Chinese UI fonts, then those a Linux machine running wine has (a fresh wine prefix
// has none of the system's, and its own UI font shows Chinese as boxes).
constexpr std::array<const wchar_t*, 7> kChineseFaces{
    L"Microsoft YaHei UI", L"Microsoft YaHei",   L"SimSun", L"NSimSun", L"WenQuanYi Micro Hei",
    L"Noto Sans CJK SC",   L"Source Han Sans SC"};

// What a word-wrapped STATIC passes to DrawText, so that a measure matches the drawing.
constexpr UINT kWrappedTextFormat = DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK | DT_NOPREFIX;

// The DPI functions of Windows 10 1607 and later, looked up so that the program still starts
// (at the system's DPI) where they are missing.
template <typename Function>
Function UserFunction(const char* name) {
    const HMODULE user = ::GetModuleHandleW(L"user32.dll");
    return user == nullptr
               ? nullptr
               : reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(user, name)));
}

UINT DeviceDpi(HWND window) {
    const HDC dc = ::GetDC(window);
    const int dpi = dc != nullptr ? ::GetDeviceCaps(dc, LOGPIXELSY) : 0;
    if (dc != nullptr) ::ReleaseDC(window, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : kFormDpi;
}

UINT WindowDpi(HWND window) {
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = UserFunction<GetDpiForWindowFunction>("GetDpiForWindow");
    if (getDpiForWindow != nullptr) {
        if (const UINT dpi = getDpiForWindow(window); dpi > 0) return dpi;
    }
    return DeviceDpi(window);
}

UINT SystemDpi() {
    using GetDpiForSystemFunction = UINT(WINAPI*)();
    static const auto getDpiForSystem = UserFunction<GetDpiForSystemFunction>("GetDpiForSystem");
    if (getDpiForSystem != nullptr) {
        if (const UINT dpi = getDpiForSystem(); dpi > 0) return dpi;
    }
    return DeviceDpi(nullptr);
}

// The frame around a client area of this size at dpi.
SIZE FrameSize(int clientWidth, int clientHeight, UINT dpi) {
    using AdjustFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = UserFunction<AdjustFunction>("AdjustWindowRectExForDpi");
    RECT frame{0, 0, clientWidth, clientHeight};
    if (adjustForDpi == nullptr || adjustForDpi(&frame, kStyle, FALSE, kExStyle, dpi) == FALSE) {
        ::AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    }
    return {frame.right - frame.left, frame.bottom - frame.top};
}

}  // namespace

LOGFONTW SystemMessageFont(UINT dpi) {
    using ParametersFunction = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
    static const auto parametersForDpi =
        UserFunction<ParametersFunction>("SystemParametersInfoForDpi");
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (parametersForDpi != nullptr &&
        parametersForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi) != FALSE) {
        return metrics.lfMessageFont;
    }
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) != FALSE) {
        // At the system's DPI: scaled to the window's.
        metrics.lfMessageFont.lfHeight = ::MulDiv(
            metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), static_cast<int>(SystemDpi()));
        return metrics.lfMessageFont;
    }
    LOGFONTW font{};
    font.lfHeight = -::MulDiv(12, static_cast<int>(dpi), kFormDpi);
    font.lfWeight = FW_NORMAL;
    return font;
}

namespace {

// Whether a face is installed, with Chinese characters (the GB2312 character set) when asked.
bool FaceInstalled(const std::wstring& face, bool chinese) {
    if (face.empty() || face.size() >= LF_FACESIZE) return false;
    LOGFONTW wanted{};
    wanted.lfCharSet = chinese ? GB2312_CHARSET : DEFAULT_CHARSET;
    face.copy(wanted.lfFaceName, face.size());
    const HDC dc = ::GetDC(nullptr);
    if (dc == nullptr) return false;
    bool found = false;
    ::EnumFontFamiliesExW(
        dc, &wanted,
        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) -> int {
            *reinterpret_cast<bool*>(found) = true;
            return 0;
        },
        reinterpret_cast<LPARAM>(&found), 0);
    ::ReleaseDC(nullptr, dc);
    return found;
}

}  // namespace

bool FaceHasChineseCharacters(const std::wstring& face) { return FaceInstalled(face, true); }

namespace {

// The system's message font where it has Chinese characters, else the first Chinese face
// installed, else the system's all the same.
std::wstring ChooseFace(const LOGFONTW& systemFont) {
    const std::wstring system = systemFont.lfFaceName;
    if (FaceInstalled(system, true)) return system;
    for (const wchar_t* face : kChineseFaces) {
        if (FaceInstalled(face, true)) return face;
    }
    return system;
}

struct ChildClass {
    const wchar_t* name;
    DWORD style;
    DWORD exStyle;
};

ChildClass ClassOf(const form::Control& row) {
    switch (row.kind) {
        case form::Kind::Edit:
            return {WC_EDITW, ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
        case form::Kind::RadioButton:
            return {WC_BUTTONW, BS_AUTORADIOBUTTON | WS_TABSTOP, 0};
        case form::Kind::PushButton:
            return {WC_BUTTONW, BS_PUSHBUTTON | BS_MULTILINE | WS_TABSTOP, 0};
        case form::Kind::Label:
        case form::Kind::TransparentLabel:
            break;
    }
    // Drawn as they are (no "&" mnemonics); SS_NOTIFY: clicks and tooltips reach them.
    DWORD style = SS_NOPREFIX | SS_NOTIFY;
    if (row.wordWrap) {
        style |= SS_LEFT;  // a label of several lines is drawn from the top
    } else {
        style |= SS_LEFTNOWORDWRAP;
        if (row.align == form::Align::CentreLeft) style |= SS_CENTERIMAGE;
    }
    return {WC_STATICW, style, 0};
}

bool IsLabel(const form::Control& row) {
    return row.kind == form::Kind::Label || row.kind == form::Kind::TransparentLabel;
}

// Ctrl+A selects the whole text, as users do before pasting over it; the character the keys
// make would otherwise only beep.
LRESULT CALLBACK EditProcedure(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                               DWORD_PTR) {
    if (message == WM_CHAR && wParam == 0x01) {
        ::SendMessageW(edit, EM_SETSEL, 0, -1);
        return 0;
    }
    if (message == WM_NCDESTROY) ::RemoveWindowSubclass(edit, EditProcedure, id);
    return ::DefSubclassProc(edit, message, wParam, lParam);
}

// Enter and Return press the focused button, as Space does: the button asks the dialog
// navigation to hand the key over, and clicks itself on it.
LRESULT CALLBACK ButtonProcedure(HWND button, UINT message, WPARAM wParam, LPARAM lParam,
                                 UINT_PTR id, DWORD_PTR) {
    switch (message) {
        case WM_GETDLGCODE: {
            const LRESULT code = ::DefSubclassProc(button, message, wParam, lParam);
            const auto* queued = reinterpret_cast<const MSG*>(lParam);
            if (queued != nullptr && queued->message == WM_KEYDOWN && queued->wParam == VK_RETURN) {
                return code | DLGC_WANTMESSAGE;
            }
            return code;
        }
        case WM_KEYDOWN:
            if (wParam == VK_RETURN) {
                if ((lParam & (1 << 30)) == 0) {  // not a repeat of a key held down
                    ::SendMessageW(::GetParent(button), WM_COMMAND,
                                   MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                                   reinterpret_cast<LPARAM>(button));
                }
                return 0;
            }
            break;
        case WM_CHAR:
            if (wParam == L'\r') return 0;
            break;
        case WM_NCDESTROY:
            ::RemoveWindowSubclass(button, ButtonProcedure, id);
            break;
        default:
            break;
    }
    return ::DefSubclassProc(button, message, wParam, lParam);
}

// The program's icon, the first in its resources; none without one.
HICON ProgramIcon(int size) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const wchar_t* first = nullptr;
    ::EnumResourceNamesW(
        instance, MAKEINTRESOURCEW(14),  // RT_GROUP_ICON
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR first) -> BOOL {
            *reinterpret_cast<const wchar_t**>(first) = name;
            return FALSE;
        },
        reinterpret_cast<LONG_PTR>(&first));
    if (first == nullptr) return nullptr;
    return static_cast<HICON>(
        ::LoadImageW(instance, first, IMAGE_ICON, size, size, LR_SHARED | LR_DEFAULTCOLOR));
}

bool RegisterWindowClass(WNDPROC procedure) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // The dialog colour: what the transparent labels show through.
    windowClass.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = kClassName;
    windowClass.hIcon = ProgramIcon(::GetSystemMetrics(SM_CXICON));
    windowClass.hIconSm = ProgramIcon(::GetSystemMetrics(SM_CXSMICON));
    return ::RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

FormWindow::FormWindow(const form::Window& form) : form_(form) {}

std::unique_ptr<FormWindow> FormWindow::Create(const form::Window& form) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&controls);
    if (!RegisterWindowClass(&FormWindow::Procedure)) return nullptr;
    std::unique_ptr<FormWindow> made(new FormWindow(form));
    // Made at the system's DPI, then laid out at the DPI of the monitor it landed on.
    const UINT systemDpi = SystemDpi();
    const auto scaled = [systemDpi](int units) {
        return ::MulDiv(units, static_cast<int>(systemDpi), kFormDpi);
    };
    const SIZE frame = FrameSize(scaled(form.clientWidth), scaled(form.clientHeight), systemDpi);
    const std::wstring caption = WideFromUtf8(form.caption);
    // WM_NCCREATE gives the object its window.
    if (::CreateWindowExW(kExStyle, kClassName, caption.c_str(), kStyle, scaled(form.left),
                          scaled(form.top), frame.cx, frame.cy, nullptr, nullptr,
                          ::GetModuleHandleW(nullptr), made.get()) == nullptr) {
        return nullptr;
    }
    made->dpi_ = WindowDpi(made->window_);
    made->faceName_ = ChooseFace(SystemMessageFont(made->dpi_));
    if (!made->MakeControls()) return nullptr;
    made->Layout();
    return made;
}

FormWindow::~FormWindow() {
    if (window_ != nullptr) ::DestroyWindow(window_);
}

void FormWindow::Show(int command) {
    ::ShowWindow(window_, command);
    ::UpdateWindow(window_);
}

int FormWindow::Scaled(int formUnits) const {
    return ::MulDiv(formUnits, static_cast<int>(dpi_), kFormDpi);
}

bool FormWindow::MakeControls() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    bool inRadioGroup = false;
    for (const form::Control& row : form_.controls) {
        const ChildClass childClass = ClassOf(row);
        DWORD style = WS_CHILD | childClass.style;
        // The radios are one group, the labels between them inside it; every other control
        // starts a group of its own, which ends the radios'.
        if (row.kind == form::Kind::RadioButton) {
            if (!inRadioGroup) style |= WS_GROUP;
            inRadioGroup = true;
        } else if (!IsLabel(row) || !inRadioGroup) {
            style |= WS_GROUP;
            inRadioGroup = false;
        }
        if (row.visible) style |= WS_VISIBLE;
        if (!row.enabled) style |= WS_DISABLED;
        const std::wstring text = WideFromUtf8(row.text);
        // Placed by Layout.
        const HWND child = ::CreateWindowExW(
            childClass.exStyle, childClass.name, text.c_str(), style, 0, 0, 0, 0, window_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), instance, nullptr);
        if (child == nullptr) return false;
        if (row.kind == form::Kind::RadioButton && row.checked) {
            ::SendMessageW(child, BM_SETCHECK, BST_CHECKED, 0);
        }
        if (row.kind == form::Kind::Edit) {
            ::SetWindowSubclass(child, EditProcedure, 1, 0);
        } else if (row.kind == form::Kind::PushButton) {
            ::SetWindowSubclass(child, ButtonProcedure, 1, 0);
        }
        ControlState state;
        state.row = &row;
        state.window = child;
        if (row.textColour) state.colour = static_cast<COLORREF>(*row.textColour);
        controls_.push_back(std::move(state));
    }
    return true;
}

HFONT FormWindow::FontFor(const form::Font& font, int pixelSize) {
    // The form's faces where one is installed, else the window's.
    std::wstring face = faceName_;
    for (std::string_view family : font.families) {
        const std::wstring wanted = WideFromUtf8(family);
        if (Installed(wanted)) {
            face = wanted;
            break;
        }
    }
    // A negative height is the characters' own height, as the form gives it.
    const int height = pixelSize > 0 ? -pixelSize : uiFont_.lfHeight;
    const int weight = font.weight > 0 ? font.weight : static_cast<int>(uiFont_.lfWeight);
    for (const MadeFont& made : fonts_) {
        if (made.height == height && made.weight == weight && made.face == face) {
            return made.font.get();
        }
    }
    LOGFONTW wanted = uiFont_;
    wanted.lfHeight = height;
    wanted.lfWidth = 0;
    wanted.lfWeight = weight;
    wanted.lfCharSet = GB2312_CHARSET;
    std::fill(std::begin(wanted.lfFaceName), std::end(wanted.lfFaceName), L'\0');
    face.copy(wanted.lfFaceName, std::min<std::size_t>(face.size(), LF_FACESIZE - 1));
    OwnedFont made(::CreateFontIndirectW(&wanted));
    if (!made) return static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    const HFONT handle = made.get();
    fonts_.push_back({height, weight, face, std::move(made)});
    return handle;
}

bool FormWindow::Installed(const std::wstring& face) {
    for (const auto& [asked, installed] : installedFaces_) {
        if (asked == face) return installed;
    }
    const bool installed = FaceInstalled(face, false);
    installedFaces_.emplace_back(face, installed);
    return installed;
}

void FormWindow::Layout() {
    installedFaces_.clear();
    uiFont_ = SystemMessageFont(dpi_);
    std::fill(std::begin(uiFont_.lfFaceName), std::end(uiFont_.lfFaceName), L'\0');
    faceName_.copy(uiFont_.lfFaceName, std::min<std::size_t>(faceName_.size(), LF_FACESIZE - 1));
    // The fonts of the old DPI go once the controls have new ones.
    const std::vector<MadeFont> previousFonts = std::move(fonts_);
    fonts_.clear();
    for (ControlState& control : controls_) {
        const form::Control& row = *control.row;
        ::SetWindowPos(control.window, nullptr, Scaled(row.rect.x), Scaled(row.rect.y),
                       Scaled(row.rect.width), Scaled(row.rect.height),
                       SWP_NOZORDER | SWP_NOACTIVATE);
        control.font = FontFor(row.font, row.font.pixelSize > 0 ? Scaled(row.font.pixelSize) : 0);
        ::SendMessageW(control.window, WM_SETFONT, reinterpret_cast<WPARAM>(control.font), TRUE);
        FitText(control);
    }
    const SIZE frame = FrameSize(Scaled(form_.clientWidth), Scaled(form_.clientHeight), dpi_);
    ::SetWindowPos(window_, nullptr, 0, 0, frame.cx, frame.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (toolTips_ != nullptr) {
        ::SendMessageW(toolTips_, TTM_SETMAXTIPWIDTH, 0, Scaled(400));
    }
}

void FormWindow::FitText(ControlState& control) {
    const form::Control& row = *control.row;
    if (!row.wordWrap) return;
    RECT room{};
    ::GetClientRect(control.window, &room);
    const std::wstring text = WindowText(control.window);
    const int formSize = row.font.pixelSize > 0 ? Scaled(row.font.pixelSize)
                                                : std::abs(static_cast<int>(uiFont_.lfHeight));
    const HDC dc = ::GetDC(control.window);
    if (dc == nullptr) return;
    const HGDIOBJ previous = ::GetCurrentObject(dc, OBJ_FONT);
    HFONT chosen = nullptr;
    for (const int sixteenths : window_policy::kFittingSixteenths) {
        chosen = FontFor(row.font, std::max(1, formSize * sixteenths / 16));
        ::SelectObject(dc, chosen);
        RECT needed{0, 0, room.right, 0};
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
                    kWrappedTextFormat | DT_CALCRECT);
        if (needed.right <= room.right && needed.bottom <= room.bottom) break;
    }
    ::SelectObject(dc, previous);
    ::ReleaseDC(control.window, dc);
    if (chosen != control.font) {
        control.font = chosen;
        ::SendMessageW(control.window, WM_SETFONT, reinterpret_cast<WPARAM>(chosen), TRUE);
    }
}

FormWindow::ControlState* FormWindow::Find(std::string_view name) {
    for (ControlState& control : controls_) {
        if (control.row->name == name) return &control;
    }
    return nullptr;
}

const FormWindow::ControlState* FormWindow::Find(std::string_view name) const {
    for (const ControlState& control : controls_) {
        if (control.row->name == name) return &control;
    }
    return nullptr;
}

FormWindow::ControlState* FormWindow::Find(HWND child) {
    for (ControlState& control : controls_) {
        if (control.window == child) return &control;
    }
    return nullptr;
}

HWND FormWindow::Control(std::string_view name) const {
    const ControlState* control = Find(name);
    return control != nullptr ? control->window : nullptr;
}

const form::Control* FormWindow::Row(std::string_view name) const {
    const ControlState* control = Find(name);
    return control != nullptr ? control->row : nullptr;
}

const form::Control* FormWindow::RowOf(int id) const {
    for (const ControlState& control : controls_) {
        if (control.row->id == id) return control.row;
    }
    return nullptr;
}

HFONT FormWindow::FontOf(std::string_view name) const {
    const ControlState* control = Find(name);
    return control != nullptr ? control->font : nullptr;
}

void FormWindow::SetText(std::string_view name, const std::wstring& text) {
    ControlState* control = Find(name);
    if (control == nullptr || control->window == nullptr) return;
    ::SetWindowTextW(control->window, text.c_str());
    FitText(*control);
}

void FormWindow::SetTextColour(std::string_view name, COLORREF colour) {
    ControlState* control = Find(name);
    if (control == nullptr) return;
    control->colour = colour;
    if (control->window != nullptr) ::InvalidateRect(control->window, nullptr, TRUE);
}

std::optional<COLORREF> FormWindow::TextColour(std::string_view name) const {
    const ControlState* control = Find(name);
    return control != nullptr ? control->colour : std::nullopt;
}

void FormWindow::SetToolTip(std::string_view name, const std::wstring& text) {
    ControlState* control = Find(name);
    if (control == nullptr || control->window == nullptr || window_ == nullptr) return;
    if (toolTips_ == nullptr) {
        if (text.empty()) return;
        // Owned by the window, which destroys it.
        toolTips_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                      WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr,
                                      ::GetModuleHandleW(nullptr), nullptr);
        if (toolTips_ == nullptr) return;
        // A width makes the tooltip break its lines at "\n".
        ::SendMessageW(toolTips_, TTM_SETMAXTIPWIDTH, 0, Scaled(400));
    }
    std::wstring shown = text;
    // The size both common-control versions take.
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(control->window);
    tool.lpszText = shown.data();
    if (text.empty()) {
        ::SendMessageW(toolTips_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    } else if (control->toolTip.empty()) {
        ::SendMessageW(toolTips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    } else {
        ::SendMessageW(toolTips_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    control->toolTip = text;
}

std::wstring FormWindow::ToolTip(std::string_view name) const {
    const ControlState* control = Find(name);
    return control != nullptr ? control->toolTip : std::wstring();
}

FormWindow::HookRegistration FormWindow::AddMessageHook(MessageHook hook) {
    const int id = nextHookId_++;
    hooks_.push_back({id, std::move(hook)});
    return HookRegistration(this, id);
}

void FormWindow::RemoveHook(int id) {
    // Emptied, not erased: the hook may be running, with the list being walked around it.
    for (Hook& hook : hooks_) {
        if (hook.id == id) hook.hook = nullptr;
    }
    while (!hooks_.empty() && !hooks_.back().hook) hooks_.pop_back();
}

FormWindow::HookRegistration::HookRegistration(HookRegistration&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)), id_(other.id_) {}

FormWindow::HookRegistration& FormWindow::HookRegistration::operator=(
    HookRegistration&& other) noexcept {
    if (this != &other) {
        if (window_ != nullptr) window_->RemoveHook(id_);
        window_ = std::exchange(other.window_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

FormWindow::HookRegistration::~HookRegistration() {
    if (window_ != nullptr) window_->RemoveHook(id_);
}

LRESULT CALLBACK FormWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* made = static_cast<FormWindow*>(
            reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        made->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(made));
    }
    auto* self = reinterpret_cast<FormWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->window_ = nullptr;
        self->toolTips_ = nullptr;
        for (ControlState& control : self->controls_) control.window = nullptr;
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    return self->HandleMessage(message, wParam, lParam);
}

LRESULT FormWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // By index, with each hook copied: a hook may add or remove hooks while it runs.
    for (std::size_t i = 0; i < hooks_.size(); ++i) {
        const MessageHook hook = hooks_[i].hook;
        if (!hook) continue;
        if (const std::optional<LRESULT> answer = hook(message, wParam, lParam)) return *answer;
    }
    switch (message) {
        case WM_CTLCOLORSTATIC: {
            const ControlState* control = Find(reinterpret_cast<HWND>(lParam));
            if (control == nullptr || !IsLabel(*control->row)) break;
            // A label has no background of its own: the window's colour shows around its
            // text, which is drawn in the label's colour.
            const auto dc = reinterpret_cast<HDC>(wParam);
            ::SetBkMode(dc, TRANSPARENT);
            ::SetTextColor(dc, control->colour.value_or(::GetSysColor(COLOR_WINDOWTEXT)));
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_DPICHANGED: {
            dpi_ = LOWORD(wParam);
            Layout();
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                const HWND focus = ::GetFocus();
                if (focus != nullptr && ::IsChild(window_, focus)) focus_ = focus;
            }
            break;  // the default gives the window the focus, and WM_SETFOCUS hands it on
        case WM_SETFOCUS: {
            // Back to the control that had it, else to the first that takes it.
            HWND target = focus_;
            if (target == nullptr || !::IsChild(window_, target) || !::IsWindowEnabled(target) ||
                !::IsWindowVisible(target)) {
                target = ::GetNextDlgTabItem(window_, nullptr, FALSE);
            }
            if (target != nullptr) ::SetFocus(target);
            return 0;
        }
        default:
            break;
    }
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace qubrelo::win32
