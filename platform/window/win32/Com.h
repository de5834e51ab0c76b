#pragma once

// COM for the window's thread: the calling thread's apartment (single-threaded, as a window's
// thread needs) while this lives; nested ones only count up. The program keeps one on the window's
// thread for the window's whole life: the shell's calls, the folder chooser and the annotations for
// assistive technology stand on it. Windows callers only.

#include <objbase.h>

#include <memory>

namespace qubrelo::win32 {

// The one reference to a COM object a holder has.
template <typename Interface>
struct ComReleaser {
    void operator()(Interface* object) const {
        if (object != nullptr) object->Release();
    }
};
template <typename Interface>
using ComObject = std::unique_ptr<Interface, ComReleaser<Interface>>;

class ComApartment {
  public:
    ComApartment()
        : initialised_(SUCCEEDED(
              ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComApartment() {
        if (initialised_) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    bool initialised_;
};

}  // namespace qubrelo::win32
