#include "platform/desktop/posix/FreedesktopShell.h"

#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>
#include <utility>

namespace qubrelo {
namespace {

const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
// The key of the one action of a saved-file notice.
const QString kOpenFolderAction = QStringLiteral("open-folder");

QString PathString(const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); }

}  // namespace

FreedesktopShell::FreedesktopShell(std::unique_ptr<DesktopBus> bus, UrlOpener openUrl)
    : bus_(std::move(bus)), openUrl_(std::move(openUrl)) {}

void FreedesktopShell::AskFileManager(const QString& method, const std::filesystem::path& shown,
                                      const std::filesystem::path& fallback) {
    // The file manager takes URIs, encoded: a file name may hold any character.
    const QString uri = QString::fromLatin1(QUrl::fromLocalFile(PathString(shown)).toEncoded());
    const QUrl folder = QUrl::fromLocalFile(PathString(fallback));
    bus_->Send({kFileManagerService,
                kFileManagerPath,
                kFileManagerService,
                method,
                {QStringList{uri}, QString()}},
               [this, folder](const std::optional<QVariantList>& reply) {
                   if (!reply && openUrl_) {
                       openUrl_(folder);
                   }
               });
}

void FreedesktopShell::ShowInFolder(const std::filesystem::path& file) {
    AskFileManager(QStringLiteral("ShowItems"), file, file.parent_path());
}

void FreedesktopShell::OpenFolder(const std::filesystem::path& folder) {
    AskFileManager(QStringLiteral("ShowFolders"), folder, folder);
}

void FreedesktopShell::NotifySaved(const SavedFileNotice& notice) {
    if (!listening_) {
        // Before the first notice: an action may be chosen as soon as it shows.
        listening_ =
            bus_->Listen(kNotificationsPath, kNotifications, QStringLiteral("ActionInvoked"),
                         [this](const QVariantList& arguments) { OnActionInvoked(arguments); }) &&
            bus_->Listen(
                kNotificationsPath, kNotifications, QStringLiteral("NotificationClosed"),
                [this](const QVariantList& arguments) { OnNotificationClosed(arguments); });
        if (!listening_) {
            return;  // no session bus: no notices
        }
    }
    const QString desktopEntry = QGuiApplication::desktopFileName();
    QVariantMap hints{{QStringLiteral("category"), QStringLiteral("transfer.complete")}};
    if (!desktopEntry.isEmpty()) {
        hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    }
    // The argument types make the call's signature, susssasa{sv}i: each must be exactly this.
    const QVariantList arguments{
        QGuiApplication::applicationDisplayName(),
        QVariant::fromValue(std::uint32_t{0}),  // replaces no earlier notice
        desktopEntry,                           // the icon, named as the menu entry is
        QString::fromStdString(notice.summary),
        // Services that read markup would take a "<" or "&" in a name for it.
        QString::fromStdString(notice.body).toHtmlEscaped(),
        QStringList{kOpenFolderAction, QString::fromStdString(notice.actionLabel)}, hints,
        std::int32_t{-1},  // shown for as long as the service's own default
    };
    bus_->Send(
        {kNotifications, kNotificationsPath, kNotifications, QStringLiteral("Notify"), arguments},
        [this, file = notice.file](const std::optional<QVariantList>& reply) {
            if (reply && !reply->isEmpty()) {
                shown_[reply->front().toUInt()] = file;
            }
        });
}

void FreedesktopShell::OnActionInvoked(const QVariantList& arguments) {
    if (arguments.size() < 2 || arguments[1].toString() != kOpenFolderAction) {
        return;
    }
    // Every program's notices come by; only ours are in the map.
    const auto notice = shown_.find(arguments[0].toUInt());
    if (notice != shown_.end()) {
        ShowInFolder(notice->second);
    }
}

void FreedesktopShell::OnNotificationClosed(const QVariantList& arguments) {
    if (!arguments.isEmpty()) {
        shown_.erase(arguments[0].toUInt());
    }
}

std::unique_ptr<DesktopShell> MakeDesktopShell() {
    return std::make_unique<FreedesktopShell>(
        MakeSessionBus(), [](const QUrl& url) { QDesktopServices::openUrl(url); });
}

}  // namespace qubrelo
