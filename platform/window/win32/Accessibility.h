#pragma once

// What assistive technology reads of a control beyond its own text: a name where the text is not
// one (an edit box's prompt), and a description. Set through the system's annotation service
// (IAccPropServices), which screen readers ask. It needs the thread's COM apartment, which the
// program keeps for the window's whole life (the service's library must not be unloaded while
// a window it annotated is there); on a thread without one, or without the service, nothing is
// annotated and nothing fails. Windows callers only; window's thread only.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/window/win32/Com.h"

struct IAccPropServices;

namespace qubrelo::win32 {

class AccessibleAnnotations {
  public:
    AccessibleAnnotations();
    // Takes back every annotation of a control still there.
    ~AccessibleAnnotations();
    AccessibleAnnotations(const AccessibleAnnotations&) = delete;
    AccessibleAnnotations& operator=(const AccessibleAnnotations&) = delete;

    // Empty: the control's own again.
    void SetName(HWND control, const std::wstring& name);
    void SetDescription(HWND control, const std::wstring& description);

  private:
    void Set(HWND control, const GUID& property, const std::wstring& text);

    ComObject<IAccPropServices> services_;
    std::vector<HWND> annotated_;
};

}  // namespace qubrelo::win32
