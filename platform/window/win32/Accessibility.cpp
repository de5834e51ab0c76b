#include "platform/window/win32/Accessibility.h"

// After windows.h, whose types it uses.
#include <oleacc.h>

#include <algorithm>
#include <array>

namespace qubrelo::win32 {

AccessibleAnnotations::AccessibleAnnotations() {
    IAccPropServices* services = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IAccPropServices, reinterpret_cast<void**>(&services))) &&
        services != nullptr) {
        services_.reset(services);
    }
}

AccessibleAnnotations::~AccessibleAnnotations() {
    if (services_) {
        std::array<MSAAPROPID, 2> properties{PROPID_ACC_NAME, PROPID_ACC_DESCRIPTION};
        for (const HWND control : annotated_) {
            if (::IsWindow(control) == FALSE) continue;
            services_->ClearHwndProps(control, OBJID_CLIENT, CHILDID_SELF, properties.data(),
                                      static_cast<int>(properties.size()));
        }
        services_.reset();
    }
}

void AccessibleAnnotations::SetName(HWND control, const std::wstring& name) {
    Set(control, PROPID_ACC_NAME, name);
}

void AccessibleAnnotations::SetDescription(HWND control, const std::wstring& description) {
    Set(control, PROPID_ACC_DESCRIPTION, description);
}

void AccessibleAnnotations::Set(HWND control, const GUID& property, const std::wstring& text) {
    if (!services_ || control == nullptr) return;
    if (text.empty()) {
        MSAAPROPID cleared = property;
        services_->ClearHwndProps(control, OBJID_CLIENT, CHILDID_SELF, &cleared, 1);
        return;
    }
    if (SUCCEEDED(services_->SetHwndPropStr(control, OBJID_CLIENT, CHILDID_SELF, property,
                                            text.c_str())) &&
        std::find(annotated_.begin(), annotated_.end(), control) == annotated_.end()) {
        annotated_.push_back(control);
    }
}

}  // namespace qubrelo::win32
