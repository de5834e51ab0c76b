#include "platform/desktop/DesktopShell.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <shellapi.h>
#include <shlobj.h>

namespace qubrelo {
namespace {

struct ItemListFreer {
    void operator()(ITEMIDLIST* list) const { ::ILFree(list); }
};

// Explorer: a folder window with the file selected, through the window thread's COM apartment
// (the program keeps one). Notices would need an icon in the taskbar's
// notification area for the program's whole run; the status label and its tooltip say where the
// file went instead.
class ExplorerShell final : public DesktopShell {
  public:
    void ShowInFolder(const std::filesystem::path& file) override {
        const std::unique_ptr<ITEMIDLIST, ItemListFreer> item(::ILCreateFromPathW(file.c_str()));
        if (item && SUCCEEDED(::SHOpenFolderAndSelectItems(item.get(), 0, nullptr, 0))) return;
        OpenFolder(file.parent_path());
    }

    void OpenFolder(const std::filesystem::path& folder) override {
        ::ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }

    void NotifySaved(const SavedFileNotice&) override {}
};

}  // namespace

std::unique_ptr<DesktopShell> MakeDesktopShell() { return std::make_unique<ExplorerShell>(); }

}  // namespace qubrelo
