#pragma once

// A native window made from a form description (platform/window/Form.h): a window class, the
// top-level window with the form's caption and client size, not resizable, and one child window
// per row, made in the form's order with the row's id, text, font and colours: EDIT, BUTTON
// (radio and push) and STATIC. Places and font sizes are the form's 96-dpi units scaled by the
// DPI of the monitor the window is on, and follow it when it moves to another one. Windows
// callers only; window's thread only.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/window/Form.h"

namespace qubrelo::win32 {

// Owned GDI objects and windows.
struct GdiObjectDeleter {
    void operator()(HGDIOBJ object) const {
        if (object != nullptr) ::DeleteObject(object);
    }
};
using OwnedFont = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDeleter>;

// The system's font for messages and dialogs at dpi (a face without Chinese characters, maybe).
LOGFONTW SystemMessageFont(UINT dpi);

// Whether a face is installed with the Chinese characters of code page 936 (GB2312).
bool FaceHasChineseCharacters(const std::wstring& face);

class FormWindow {
  public:
    // Makes the window, hidden, with every control of form; nothing when the system refused a
    // window. form (a constant table) must outlive it.
    static std::unique_ptr<FormWindow> Create(const form::Window& form);
    // Destroys the window unless it is gone already.
    ~FormWindow();
    FormWindow(const FormWindow&) = delete;
    FormWindow& operator=(const FormWindow&) = delete;

    // Null once the window has been destroyed.
    HWND Handle() const { return window_; }
    const form::Window& Form() const { return form_; }
    void Show(int command = SW_SHOWNORMAL);

    // A control by its form name, or its form row by the child's id; null for none.
    HWND Control(std::string_view name) const;
    const form::Control* Row(std::string_view name) const;
    const form::Control* RowOf(int id) const;

    // A control's text; a word-wrapped label takes the largest of a few smaller sizes of its
    // font where its own size would not show the whole text.
    void SetText(std::string_view name, const std::wstring& text);

    // A label's text colour (a colour reference); none: the system's.
    void SetTextColour(std::string_view name, COLORREF colour);
    std::optional<COLORREF> TextColour(std::string_view name) const;

    // The text shown while the pointer rests on a control; empty: none.
    void SetToolTip(std::string_view name, const std::wstring& text);
    std::wstring ToolTip(std::string_view name) const;

    // The window's DPI now (96: 100 %), and a length of the form's in pixels at it.
    UINT Dpi() const { return dpi_; }
    int Scaled(int formUnits) const;
    // The font a control shows its text in now.
    HFONT FontOf(std::string_view name) const;
    // The face of the window's own font: the system's, or a face with Chinese characters where
    // the system's has none.
    const std::wstring& FaceName() const { return faceName_; }

    // A hook sees each message of the window before the window handles it; the first hook
    // that answers has the message handled with its answer. Hooks run in the order they were
    // added. A registration removes its hook when it goes.
    using MessageHook = std::function<std::optional<LRESULT>(UINT message, WPARAM, LPARAM)>;
    class HookRegistration {
      public:
        HookRegistration() = default;
        HookRegistration(HookRegistration&& other) noexcept;
        HookRegistration& operator=(HookRegistration&& other) noexcept;
        ~HookRegistration();

      private:
        friend class FormWindow;
        HookRegistration(FormWindow* window, int id) : window_(window), id_(id) {}
        FormWindow* window_ = nullptr;
        int id_ = 0;
    };
    [[nodiscard]] HookRegistration AddMessageHook(MessageHook hook);

  private:
    struct ControlState {
        const form::Control* row = nullptr;
        HWND window = nullptr;
        std::optional<COLORREF> colour;
        std::wstring toolTip;
        HFONT font = nullptr;  // one of fonts_
    };

    explicit FormWindow(const form::Window& form);
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool MakeControls();
    // Fonts, places and the frame for the DPI the window has now.
    void Layout();
    void MakeFonts();
    HFONT FontFor(const form::Font& font, int pixelSize);
    bool Installed(const std::wstring& face);
    void FitText(ControlState& control);
    ControlState* Find(std::string_view name);
    const ControlState* Find(std::string_view name) const;
    ControlState* Find(HWND child);
    void RemoveHook(int id);

    const form::Window& form_;
    HWND window_ = nullptr;
    HWND toolTips_ = nullptr;  // made at the first tooltip
    UINT dpi_ = 96;
    std::wstring faceName_;
    LOGFONTW uiFont_{};  // the system's message font at the DPI, with faceName_
    std::vector<ControlState> controls_;
    // Every font made for the DPI now; remade when it changes.
    struct MadeFont {
        int height = 0;
        int weight = 0;
        std::wstring face;
        OwnedFont font;
    };
    std::vector<MadeFont> fonts_;
    // Faces asked about since the last layout, and whether they are installed: the status text
    // is fitted at each change, and the system need not be asked each time.
    std::vector<std::pair<std::wstring, bool>> installedFaces_;
    HWND focus_ = nullptr;  // the control that had the focus when the window was deactivated
    struct Hook {
        int id = 0;
        MessageHook hook;
    };
    std::vector<Hook> hooks_;
    int nextHookId_ = 1;
};

}  // namespace qubrelo::win32
