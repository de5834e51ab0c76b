/*
 * Gives Win32 controls our accessible names and descriptions in two ways. The first is
 * IAccPropServices annotations on the control's client object. The second subclasses the control,
 * so a WM_GETOBJECT for its client object is answered by an AnnotatedAccessible: that object wraps
 * the system's standard object and overrides only the name and the description. TextsOf makes each
 * control's shared texts and installs the subclass the first time a control is seen. The subclass
 * data points at that shared_ptr, so each request reads the current texts. An empty text falls
 * back to the system's own, and the destructor undoes the subclassing and the annotations on every
 * control window still alive.
 */
#include "platform/window/win32/Accessibility.h"

// After windows.h, whose types they use.
#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

namespace qubrelo::win32 {
namespace {

// The subclass id of the WM_GETOBJECT answer.
constexpr UINT_PTR kSubclassId = 0x41CC;

// Only the control itself gets our texts; its child elements keep the system's.
bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// The BSTR is allocated by length, so the whole string is copied, and the caller owns and frees
// it. A null out pointer is refused, and a failed allocation reports out of memory.
HRESULT CopyText(const std::wstring& text, BSTR* out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The system's accessible object of a control, with our name and description of it where we set
// them; everything else is the system's.
class AnnotatedAccessible final : public IAccessible {
  public:
    // The texts are shared with the annotations' map, so the object reads the latest name at each
    // call and keeps the texts alive even after the map is gone.
    AnnotatedAccessible(ComObject<IAccessible> standard, std::shared_ptr<AccessibleTexts> texts)
        : standard_(std::move(standard)), texts_(std::move(texts)) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) return E_POINTER;
        // Only these three interfaces are answered by this object. A reader asking for IAccessible
        // therefore gets our name and description rather than the standard object's.
        if (id == IID_IUnknown || id == IID_IDispatch || id == __uuidof(IAccessible)) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        // The rest (the children's enumeration, the window) is the system object's.
        return standard_->QueryInterface(id, object);
    }
    // The count is atomic, so AddRef and Release called concurrently leave it correct.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        // The object deletes itself when the last reference goes.
        if (left == 0) delete this;
        return left;
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        // Every IDispatch and IAccessible member except the name and the description is passed
        // straight to the system's object.
        return standard_->GetTypeInfoCount(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
        return standard_->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override {
        return standard_->GetIDsOfNames(id, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID id, LCID locale, WORD flags,
                                     DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                     UINT* wrong) override {
        return standard_->Invoke(member, id, locale, flags, parameters, result, exception, wrong);
    }

    // IAccessible: the name and the description are ours.
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        // An empty name defers to the system's name. The description below follows the same rule.
        if (IsSelf(child) && !texts_->name.empty()) return CopyText(texts_->name, name);
        return standard_->get_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
        if (IsSelf(child) && !texts_->description.empty()) {
            return CopyText(texts_->description, description);
        }
        return standard_->get_accDescription(child, description);
    }
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        return standard_->get_accParent(parent);
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
        return standard_->get_accChildCount(count);
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
        return standard_->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        return standard_->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        return standard_->get_accRole(child, role);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        return standard_->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
        return standard_->get_accHelp(child, help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
        return standard_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
        return standard_->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
        return standard_->get_accFocus(child);
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
        return standard_->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        return standard_->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
        return standard_->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                          VARIANT child) override {
        return standard_->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        return standard_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override {
        return standard_->accHitTest(x, y, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        return standard_->accDoDefaultAction(child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
        return standard_->put_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
        return standard_->put_accValue(child, value);
    }

  private:
    // The destructor is private, so only Release can destroy the object.
    ~AnnotatedAccessible() = default;

    ComObject<IAccessible> standard_;
    std::shared_ptr<AccessibleTexts> texts_;
    // The count starts at one, for the reference its creator holds.
    std::atomic<ULONG> references_{1};
};

}  // namespace

// When the services cannot be created, services_ stays empty and Set does nothing. The subclassed
// WM_GETOBJECT answer still carries the texts.
AccessibleAnnotations::AccessibleAnnotations() {
    IAccPropServices* services = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IAccPropServices, reinterpret_cast<void**>(&services))) &&
        services != nullptr) {
        services_.reset(services);
    }
}

AccessibleAnnotations::~AccessibleAnnotations() {
    // Subclasses are removed only from windows that still exist: a destroyed HWND no longer has
    // one.
    for (const auto& [control, texts] : texts_) {
        if (::IsWindow(control) != FALSE) {
            ::RemoveWindowSubclass(control, &AccessibleAnnotations::ControlProcedure, kSubclassId);
        }
    }
    if (services_) {
        // Both properties are cleared on every control that was ever annotated successfully.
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
    if (control == nullptr) return;
    // TextsOf comes first, so the subclass is in place before the annotation is set.
    TextsOf(control).name = name;
    Set(control, PROPID_ACC_NAME, name);
}

void AccessibleAnnotations::SetDescription(HWND control, const std::wstring& description) {
    if (control == nullptr) return;
    TextsOf(control).description = description;
    Set(control, PROPID_ACC_DESCRIPTION, description);
}

// The subclass data is the address of the map's shared_ptr, which must stay valid while the
// subclass is installed. Map nodes do not move, and no entry is erased here.
AccessibleTexts& AccessibleAnnotations::TextsOf(HWND control) {
    auto found = texts_.find(control);
    if (found == texts_.end()) {
        found = texts_.emplace(control, std::make_shared<AccessibleTexts>()).first;
        ::SetWindowSubclass(control, &AccessibleAnnotations::ControlProcedure, kSubclassId,
                            reinterpret_cast<DWORD_PTR>(&found->second));  // a map's node stays put
    }
    return *found->second;
}

// A reader asking for the control's object gets the system's with our texts.
LRESULT CALLBACK AccessibleAnnotations::ControlProcedure(HWND control, UINT message, WPARAM wParam,
                                                         LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    // Only requests for the client object are answered here. Anything else, or a failure to make
    // the standard object, goes on to the default procedure.
    if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT) {
        IAccessible* standard = nullptr;
        if (SUCCEEDED(::CreateStdAccessibleObject(control, OBJID_CLIENT, __uuidof(IAccessible),
                                                  reinterpret_cast<void**>(&standard))) &&
            standard != nullptr) {
            ComObject<IAccessible> owned(standard);
            // The shared_ptr is copied into the answer, so the texts outlive a later destruction
            // of the annotations.
            const auto& texts = *reinterpret_cast<const std::shared_ptr<AccessibleTexts>*>(data);
            const ComObject<IAccessible> answer(new AnnotatedAccessible(std::move(owned), texts));
            // The local ComObject releases this reference on return, so the object's life is left
            // to the references LresultFromObject hands out.
            return ::LresultFromObject(__uuidof(IAccessible), wParam, answer.get());
        }
    }
    return ::DefSubclassProc(control, message, wParam, lParam);
}

void AccessibleAnnotations::Set(HWND control, const GUID& property, const std::wstring& text) {
    if (!services_ || control == nullptr) return;
    // An empty text clears the annotation, so the system's own text shows again. The control stays
    // in annotated_.
    if (text.empty()) {
        MSAAPROPID cleared = property;
        services_->ClearHwndProps(control, OBJID_CLIENT, CHILDID_SELF, &cleared, 1);
        return;
    }
    // A control is recorded once, and only after a successful set, so the destructor clears only
    // what was actually set.
    if (SUCCEEDED(services_->SetHwndPropStr(control, OBJID_CLIENT, CHILDID_SELF, property,
                                            text.c_str())) &&
        std::find(annotated_.begin(), annotated_.end(), control) == annotated_.end()) {
        annotated_.push_back(control);
    }
}

}  // namespace qubrelo::win32
