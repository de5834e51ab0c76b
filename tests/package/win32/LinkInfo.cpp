// Prints what a shortcut holds as the shell reads it (IShellLinkW), one "name: value" line each,
// in UTF-8: the installer's test compares the Start-menu entry with what it should be.
//
// Usage: link_info.exe FILE.lnk

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "text/win32/WideText.h"

namespace {

// Each raw interface pointer is wrapped right after the call that gave it succeeds, so every early
// return below releases it exactly once.
struct ReleaseDeleter {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ReleaseDeleter>;

class ComScope {
  public:
    // The thread joins a single-threaded apartment. Because com is declared before link and
    // persist, their Release calls run before CoUninitialize.
    ComScope() : ok_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComScope() {
        if (ok_) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    bool Ok() const { return ok_; }

  private:
    bool ok_;
};

// The value is converted to UTF-8 and written as bytes with fwrite, so a caller reading the output
// gets the same bytes whatever the console's code page.
void Print(std::string_view name, std::wstring_view value) {
    const std::string line = std::string(name) + ": " + qubrelo::win32::Utf8FromWide(value) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: link_info FILE.lnk\n", stderr);
        // Exit status 2 marks wrong usage and 1 marks a shortcut or COM failure, so a test can
        // tell the two apart.
        return 2;
    }
    const ComScope com;
    if (!com.Ok()) {
        std::fputs("link_info: COM could not be initialised\n", stderr);
        return 1;
    }
    IShellLinkW* made = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&made)))) {
        std::fputs("link_info: no shell link object\n", stderr);
        return 1;
    }
    const ComPtr<IShellLinkW> link(made);
    IPersistFile* file = nullptr;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        std::fputs("link_info: the shell link cannot load files\n", stderr);
        return 1;
    }
    const ComPtr<IPersistFile> persist(file);
    if (FAILED(persist->Load(argv[1], STGM_READ))) {
        std::fprintf(stderr, "link_info: %s is not a shortcut that can be read\n",
                     qubrelo::win32::Utf8FromWide(argv[1]).c_str());
        return 1;
    }

    // 32768 characters is the longest extended-length path Windows allows. The buffer is reused
    // for each field, and each Print finishes before the next call overwrites it.
    wchar_t text[32768];
    int number = 0;
    // The raw path: as stored, environment variables not expanded.
    Print("target", SUCCEEDED(link->GetPath(text, 32768, nullptr, SLGP_RAWPATH)) ? text : L"?");
    // A field that cannot be read prints "?", so the output always has all six lines in the same
    // order.
    Print("arguments", SUCCEEDED(link->GetArguments(text, 32768)) ? text : L"?");
    Print("working directory", SUCCEEDED(link->GetWorkingDirectory(text, 32768)) ? text : L"?");
    Print("description", SUCCEEDED(link->GetDescription(text, 32768)) ? text : L"?");
    if (SUCCEEDED(link->GetIconLocation(text, 32768, &number))) {
        // The icon shows as "path,index", for example "C:\\app.exe,0".
        Print("icon", std::wstring(text) + L"," + std::to_wstring(number));
    } else {
        Print("icon", L"?");
    }
    // The show command is printed as its number; SW_SHOWNORMAL, for example, prints as 1.
    Print("show", SUCCEEDED(link->GetShowCmd(&number)) ? std::to_wstring(number) : L"?");
    return 0;
}
