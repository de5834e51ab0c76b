#include "platform/desktop/DesktopShell.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <string>

#include "platform/desktop/win32/TrayNotice.h"

namespace qubrelo {
namespace {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          size);
    return wide;
}

struct ItemListFreer {
    void operator()(ITEMIDLIST* list) const { ::ILFree(list); }
};

// Explorer: a folder window with the file selected, through the window thread's COM apartment
// (the program keeps one); a notice in the notification area, whose click shows the file so.
class ExplorerShell final : public DesktopShell {
  public:
    ExplorerShell() : notice_([this](const std::filesystem::path& file) { ShowInFolder(file); }) {}

    void ShowInFolder(const std::filesystem::path& file) override {
        const std::unique_ptr<ITEMIDLIST, ItemListFreer> item(::ILCreateFromPathW(file.c_str()));
        if (item && SUCCEEDED(::SHOpenFolderAndSelectItems(item.get(), 0, nullptr, 0))) return;
        OpenFolder(file.parent_path());
    }

    void OpenFolder(const std::filesystem::path& folder) override {
        ::ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }

    // A toast has no buttons of its own: a click on it is the action, and it says so.
    void NotifySaved(const SavedFileNotice& notice) override {
        notice_.Show(Wide(notice.summary),
                     Wide(notice.body) + L"\n" + Wide("单击" + notice.actionLabel), notice.file);
    }

  private:
    win32::TrayNotice notice_;
};

}  // namespace

std::unique_ptr<DesktopShell> MakeDesktopShell() { return std::make_unique<ExplorerShell>(); }

}  // namespace qubrelo
