#include "platform/desktop/DesktopShell.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <shellapi.h>
#include <shlobj.h>

namespace qubrelo {
namespace {

// The thread's COM apartment for the shell's calls, when it has none yet.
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

struct ItemListFreer {
    void operator()(ITEMIDLIST* list) const { ::ILFree(list); }
};

// Explorer: a folder window with the file selected. Notices would need an icon in the taskbar's
// notification area for the program's whole run; the status label and its tooltip say where the
// file went instead.
class ExplorerShell final : public DesktopShell {
  public:
    void ShowInFolder(const std::filesystem::path& file) override {
        const ComApartment apartment;
        const std::unique_ptr<ITEMIDLIST, ItemListFreer> item(::ILCreateFromPathW(file.c_str()));
        if (item && SUCCEEDED(::SHOpenFolderAndSelectItems(item.get(), 0, nullptr, 0))) return;
        OpenFolder(file.parent_path());
    }

    void OpenFolder(const std::filesystem::path& folder) override {
        const ComApartment apartment;
        ::ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }

    void NotifySaved(const SavedFileNotice&) override {}
};

}  // namespace

std::unique_ptr<DesktopShell> MakeDesktopShell() { return std::make_unique<ExplorerShell>(); }

}  // namespace qubrelo
