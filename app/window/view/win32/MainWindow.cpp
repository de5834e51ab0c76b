#include "app/window/view/win32/MainWindow.h"

// After windows.h, whose types it uses.
#include <commctrl.h>
#include <windowsx.h>

#include <span>
#include <string_view>
#include <utility>

#include "app/window/Controls.h"
#include "app/window/Descriptions.h"
#include "app/window/Form.h"
#include "app/window/Handlers.h"
#include "platform/window/win32/WideText.h"
#include "text/CodePage.h"

namespace qubrelo {
namespace {

struct MenuDestroyer {
    void operator()(HMENU menu) const { ::DestroyMenu(menu); }
};

}  // namespace

MainWindow::MainWindow(AppConfig config, std::unique_ptr<DesktopShell> desktop,
                       std::unique_ptr<win32::FormWindow> form)
    : config_(std::move(config)), desktop_(std::move(desktop)), form_(std::move(form)) {
    services_ = std::make_unique<win32::Win32WindowServices>(*form_);
}

std::unique_ptr<MainWindow> MainWindow::Create(AppConfig config, SharedState& state,
                                               std::unique_ptr<DesktopShell> desktop) {
    std::unique_ptr<win32::FormWindow> form = win32::FormWindow::Create(form::MainForm());
    if (!form) return nullptr;
    std::unique_ptr<MainWindow> window(
        new MainWindow(std::move(config), std::move(desktop), std::move(form)));
    window->context_.emplace(
        AppContext{window->config_, state, *window->services_, window->workers_});
    AppContext& context = *window->context_;
    context.desktop = window->desktop_.get();
    context.saveDirectory = window->config_.saveDirectory;
    OnWindowCreated(context);
    // The mark beside a radio button is its description for assistive technology, in words; the
    // lookup keeps it in step.
    for (const form::Control& row : form::MainForm().controls) {
        if (!row.labelFor.empty()) {
            window->services_->SetControlProperty(row.labelFor, ControlProperty::Description,
                                                  ChoiceDescription(Utf8ToText(row.text)));
        }
    }
    // Hooked after the created handler, so nothing it wrote ran a handler.
    window->hook_ = window->form_->AddMessageHook(
        [self = window.get()](UINT message, WPARAM wParam, LPARAM lParam) {
            return self->HandleMessage(message, wParam, lParam);
        });
    if (const HWND edit = window->form_->Control(controls::kLinkEdit)) {
        ::SetWindowSubclass(edit, &MainWindow::LinkEditProcedure, 1,
                            reinterpret_cast<DWORD_PTR>(window.get()));
    }
    return window;
}

MainWindow::~MainWindow() {
    workers_.StopAndJoinWorkers();
    // The window outlives this object's other members while it is destroyed.
    if (const HWND edit = form_->Control(controls::kLinkEdit)) {
        ::RemoveWindowSubclass(edit, &MainWindow::LinkEditProcedure, 1);
    }
}

std::optional<LRESULT> MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (lParam != 0) Command(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
            return 0;
        case WM_CONTEXTMENU:
            ShowSaveFolderMenu(reinterpret_cast<HWND>(wParam), lParam);
            return 0;
        case WM_SETCURSOR:
            // After a save the status label opens the file's folder: it shows so.
            if (reinterpret_cast<HWND>(wParam) == form_->Control(controls::kStatusLabel) &&
                context_->desktop != nullptr && !context_->savedFile.empty()) {
                ::SetCursor(::LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));  // IDC_HAND
                return TRUE;
            }
            return std::nullopt;
        case WM_CLOSE:
            // Lookups still running stop before the window goes; a transfer on this thread has
            // held the close back until it ended (Win32WindowServices::HoldInput).
            workers_.StopAndJoinWorkers();
            ::DestroyWindow(form_->Handle());
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

void MainWindow::Command(HWND control, int notification) {
    const form::Control* row = form_->RowOf(::GetDlgCtrlID(control));
    if (row == nullptr) return;
    if (row->name == controls::kLinkEdit) {
        if (notification == EN_CHANGE) OnLinkChanged(*context_);
        return;
    }
    if (notification != BN_CLICKED && notification != STN_CLICKED) return;
    for (const HandlerRoute& route : ClickRoutes()) {
        if (route.name == row->name) {
            route.handler(*context_);
            return;
        }
    }
}

void MainWindow::ShowSaveFolderMenu(HWND source, LPARAM at) {
    // The link box has a menu of its own; none during a save (input is held back then anyway).
    if (source == form_->Control(controls::kLinkEdit) || !SaveFolderMenuOffered(*context_)) return;
    POINT point{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    if (at == -1) {
        // From the keyboard (Shift+F10, the menu key): at the focused control's middle.
        const HWND focus = ::GetFocus();
        RECT rect{};
        ::GetWindowRect(focus != nullptr ? focus : form_->Handle(), &rect);
        point = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    }
    const std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroyer> menu(::CreatePopupMenu());
    if (!menu) return;
    const std::span<const HandlerRoute> items = SaveFolderMenu();
    for (std::size_t i = 0; i < items.size(); ++i) {
        ::AppendMenuW(menu.get(), MF_STRING, i + 1, win32::WideFromUtf8(items[i].name).c_str());
    }
    const int chosen = ::TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x,
                                        point.y, 0, form_->Handle(), nullptr);
    // Once the menu has closed: the folder chooser waits with events.
    if (chosen >= 1 && static_cast<std::size_t>(chosen) <= items.size()) {
        items[static_cast<std::size_t>(chosen) - 1].handler(*context_);
    }
}

bool MainWindow::LinkHoldsPrompt() const {
    return win32::WindowText(form_->Control(controls::kLinkEdit)) ==
           win32::WideFromUtf8(form::LinkPrompt());
}

// While the box holds its prompt, taking the focus selects the prompt, so that a paste or the
// first key replaces it instead of adding to it.
LRESULT CALLBACK MainWindow::LinkEditProcedure(HWND edit, UINT message, WPARAM wParam,
                                               LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<MainWindow*>(data);
    switch (message) {
        case WM_LBUTTONDOWN:
            // The click that gives the focus places the cursor once it is handled.
            if (::GetFocus() != edit) self->selectPromptAfterClick_ = true;
            break;
        case WM_LBUTTONUP: {
            const LRESULT result = ::DefSubclassProc(edit, message, wParam, lParam);
            if (std::exchange(self->selectPromptAfterClick_, false) && self->LinkHoldsPrompt()) {
                DWORD start = 0;
                DWORD end = 0;
                ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                               reinterpret_cast<LPARAM>(&end));
                if (start == end) ::SendMessageW(edit, EM_SETSEL, 0, -1);
            }
            return result;
        }
        case WM_SETFOCUS: {
            const LRESULT result = ::DefSubclassProc(edit, message, wParam, lParam);
            if (!self->selectPromptAfterClick_ && self->LinkHoldsPrompt()) {
                ::SendMessageW(edit, EM_SETSEL, 0, -1);
            }
            return result;
        }
        case WM_KILLFOCUS:
            self->selectPromptAfterClick_ = false;
            break;
        default:
            break;
    }
    return ::DefSubclassProc(edit, message, wParam, lParam);
}

}  // namespace qubrelo
