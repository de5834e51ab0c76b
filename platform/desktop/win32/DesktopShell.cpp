#include "platform/desktop/DesktopShell.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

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
    // A click on a saved file's notice shows the file; on a failure's, the folder it was to go to.
    ExplorerShell()
        : notice_([this](const std::filesystem::path& shown) {
              std::error_code error;
              if (shown.empty()) return;
              if (std::filesystem::is_directory(shown, error)) {
                  OpenFolder(shown);
              } else {
                  ShowInFolder(shown);
              }
          }) {}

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

    void NotifyFailed(const FailedSaveNotice& notice) override {
        std::wstring text = Wide(notice.body);
        if (!notice.folder.empty()) text += L"\n" + Wide("单击打开保存文件夹");
        notice_.Show(Wide(notice.summary), text, notice.folder);
    }

  private:
    win32::TrayNotice notice_;
};

}  // namespace

std::unique_ptr<DesktopShell> MakeDesktopShell() { return std::make_unique<ExplorerShell>(); }

}  // namespace qubrelo
