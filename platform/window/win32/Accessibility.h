#pragma once

// What assistive technology reads of a control beyond its own text: a name where the text is not
// one (an edit box's prompt), and a description. Two paths, so that every reader finds them: the
// control answers WM_GETOBJECT with the system's own accessible object for it (its role, state,
// value and the rest), whose name and description are ours where we set them; and the system's
// annotation service (IAccPropServices), which readers that ask the annotations read. Both need
// the thread's COM apartment, which the program keeps for the window's whole life (the
// service's library must not be unloaded while a window it annotated is there); without the
// service only the first path is there, and nothing fails. Windows callers only; window's thread
// only.

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/win32/Com.h"

struct IAccPropServices;

namespace qubrelo::win32 {

// A control's name and description as assistive technology reads them; empty: the control's own.
struct AccessibleTexts {
    std::wstring name;
    std::wstring description;
};

class AccessibleAnnotations {
  public:
    AccessibleAnnotations();
    // Takes back every annotation of a control still there, and its WM_GETOBJECT answer.
    ~AccessibleAnnotations();
    AccessibleAnnotations(const AccessibleAnnotations&) = delete;
    AccessibleAnnotations& operator=(const AccessibleAnnotations&) = delete;

    // Empty: the control's own again.
    void SetName(HWND control, const std::wstring& name);
    void SetDescription(HWND control, const std::wstring& description);

  private:
    static LRESULT CALLBACK ControlProcedure(HWND control, UINT message, WPARAM wParam,
                                             LPARAM lParam, UINT_PTR id, DWORD_PTR self);
    void Set(HWND control, const GUID& property, const std::wstring& text);
    AccessibleTexts& TextsOf(HWND control);

    ComObject<IAccPropServices> services_;
    std::vector<HWND> annotated_;
    // Shared with the objects handed out, which a reader may hold after a text changes.
    std::map<HWND, std::shared_ptr<AccessibleTexts>> texts_;
};

}  // namespace qubrelo::win32
