#pragma once

// The desktop of Linux and the other freedesktop systems: the file manager's ShowItems and
// ShowFolders and the notification service, over the session bus; where no file manager answers,
// the folder is opened as a URL.

#include <QUrl>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "platform/desktop/DesktopShell.h"
#include "platform/desktop/posix/DesktopBus.h"

namespace qubrelo {

class FreedesktopShell final : public DesktopShell {
  public:
    using UrlOpener = std::function<void(const QUrl&)>;

    // openUrl takes the folder's URL when the file manager does not answer.
    FreedesktopShell(std::unique_ptr<DesktopBus> bus, UrlOpener openUrl);

    void ShowInFolder(const std::filesystem::path& file) override;
    void OpenFolder(const std::filesystem::path& folder) override;
    void NotifySaved(const SavedFileNotice& notice) override;

  private:
    // Asks the file manager's `method` for `shown` (a file or a folder); when it does not
    // answer, opens `fallback` as a URL.
    void AskFileManager(const QString& method, const std::filesystem::path& shown,
                        const std::filesystem::path& fallback);
    void OnActionInvoked(const QVariantList& arguments);
    void OnNotificationClosed(const QVariantList& arguments);

    std::unique_ptr<DesktopBus> bus_;
    UrlOpener openUrl_;
    bool listening_ = false;
    // The notices on the screen, by the id the service gave them, until it says they closed.
    std::map<std::uint32_t, std::filesystem::path> shown_;
};

}  // namespace qubrelo
