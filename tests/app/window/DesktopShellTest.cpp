/*
 * Tests the freedesktop shell against a private dbus-daemon that init starts before each test. A
 * second connection plays the desktop: FakeFileManager and FakeNotifications record the calls the
 * shell makes, and opened_ records what the shell hands to its fallback opener. Each test offers
 * on the bus only the services it needs, calls the shell, then waits with QTRY for either the
 * recorded call or the fallback, since both arrive later through the event loop. Notification
 * tests send signals back from the desktop side with the ids Notify handed out, and cleanup takes
 * down the shell, the desktop connection and the daemon in that order.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/desktop/posix/DesktopBus.h"
#include "platform/desktop/posix/FreedesktopShell.h"
#include "tests/platform/http/TestServer.h"

using namespace qubrelo;
namespace fs = std::filesystem;

namespace {

// Builds a QString from UTF-8 text, so expected names with non-ASCII characters compare as the
// shell sends them.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The file manager's methods, as a desktop's file manager serves them.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

  public:
    // One entry per ShowItems call, in arrival order: the URIs and the startup id. Tests read the
    // first URI of an entry back to a local path.
    std::vector<std::pair<QStringList, QString>> shown;
    // Kept apart from shown so a test can tell opening a folder from showing an item inside its
    // parent.
    std::vector<std::pair<QStringList, QString>> shownFolders;

  public slots:
    // Exported through ExportAllSlots under the class's D-Bus interface, so the shell's method
    // call lands here with its arguments.
    void ShowItems(const QStringList& uris, const QString& startupId) {
        shown.emplace_back(uris, startupId);
    }
    void ShowFolders(const QStringList& uris, const QString& startupId) {
        shownFolders.emplace_back(uris, startupId);
    }
};

// A notification service: answers Notify with a fresh id and keeps what it was asked to show.
// The slot's argument types make its signature: a call of other types does not reach it.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    // One Notify call's arguments, stored field by field so each can be compared on its own.
    struct Notice {
        QString appName;
        uint replaces = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };
    std::vector<Notice> notices;

  public slots:
    // Returns 40 plus the count after storing, so the first notice gets id 41, the second 42, the
    // third 43: the ids the tests send back in ActionInvoked and NotificationClosed.
    uint Notify(const QString& appName, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        notices.push_back({appName, replaces, icon, summary, body, actions, hints, timeout});
        return 40 + static_cast<uint>(notices.size());
    }
};

}  // namespace

// The freedesktop shell against a private bus that the test starts, with the desktop's services
// played by objects on a second connection.
class DesktopShellTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void showsTheFileInTheFileManager();
    void opensTheFolderWithoutAFileManager();
    void opensAFolderInTheFileManager();
    void opensAFolderWithoutAFileManager();
    void noticeActionShowsTheFile();
    void otherNoticesAndClosedOnesOpenNothing();
    void withoutABusOnlyTheFolderOpens();

  private:
    // The bus address both connections use; socket_ is set in init before any call.
    QString Address() const { return "unix:path=" + QString::fromStdString(socket_.string()); }
    // The desktop's side of the bus.
    QDBusConnection Desktop() const { return QDBusConnection(desktopName_); }
    // Claims the well-known name and exports the object's slots on the desktop connection. A test
    // that never offers a service leaves that name absent, because the bus starts nothing on
    // demand, so the shell has to fall back.
    void Offer(const QString& service, const QString& path, QObject* object) {
        QVERIFY(Desktop().registerService(service));
        QVERIFY(Desktop().registerObject(path, object, QDBusConnection::ExportAllSlots));
    }
    // Emits a signal from the desktop connection with the Notifications object's path and
    // interface, as the service would. The shell handles these signals in the order they are sent.
    void SendSignal(const QString& member, const QVariantList& arguments) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"), member);
        signal.setArguments(arguments);
        QVERIFY(Desktop().send(signal));
    }

    // Holds the socket and the bus configuration; each init makes a fresh one, so each test gets
    // its own bus.
    std::unique_ptr<testing::TemporaryDirectory> directory_;
    fs::path socket_;
    // The dbus-daemon process; resetting it stops the bus.
    std::unique_ptr<testing::ChildProcess> daemon_;
    // Connection name of the desktop side. It includes the address, which differs per test because
    // the directory does.
    QString desktopName_;
    std::unique_ptr<FreedesktopShell> shell_;
    // URLs the shell passes to its fallback opener; empty means no fallback ran.
    std::vector<QUrl> opened_;
    // The fakes live as long as the test object, which QtTest reuses across test functions, so
    // init clears what they recorded.
    FakeFileManager fileManager_;
    FakeNotifications notifications_;
};

// Runs before each test function: bus, desktop connection, cleared records, then a new shell.
void DesktopShellTest::init() {
    // Set before the shell is built; noticeActionShowsTheFile expects the notice's app name, icon
    // and desktop-entry hint to come from these two values.
    QGuiApplication::setApplicationDisplayName(U("音频保存助手"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.qubrelo.Qubrelo"));
    directory_ = std::make_unique<testing::TemporaryDirectory>();
    socket_ = directory_->path() / "bus";
    const fs::path config = directory_->path() / "bus.conf";
    // A bus of its own, that starts no service on demand: only what the test offers is there.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type>"
                             "<listen>unix:path="
                          << socket_.string()
                          << "</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\"/>"
                             "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                             "</busconfig>\n";
    // --nofork keeps the daemon as the child whose lifetime daemon_ controls; --nopidfile writes
    // nothing outside the directory.
    daemon_ = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"});
    QVERIFY2(daemon_->running(), "dbus-daemon did not start (package dbus-daemon)");
    // The daemon creates the socket after it starts, so connecting too early would fail.
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(socket_), 10000);
    desktopName_ = "desktop " + Address();
    QVERIFY(QDBusConnection::connectToBus(Address(), desktopName_).isConnected());
    fileManager_.shown.clear();
    fileManager_.shownFolders.clear();
    notifications_.notices.clear();
    opened_.clear();
    // The shell gets its own connection to the same bus, and a callback that records into opened_
    // instead of opening anything.
    shell_ = std::make_unique<FreedesktopShell>(
        MakeBusAt(Address()), [this](const QUrl& url) { opened_.push_back(url); });
}

// Order matters: the shell goes first while the bus still runs, then the fake objects' paths are
// freed, the desktop connection closes, and only then do the daemon and its socket directory go.
void DesktopShellTest::cleanup() {
    shell_.reset();
    Desktop().unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    Desktop().unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(desktopName_);
    daemon_.reset();
    directory_.reset();
}

// With a file manager present, the shell asks it to show the item: exactly one URI for the file,
// and no fallback.
void DesktopShellTest::showsTheFileInTheFileManager() {
    Offer(QStringLiteral("org.freedesktop.FileManager1"),
          QStringLiteral("/org/freedesktop/FileManager1"), &fileManager_);
    // Spaces and non-ASCII characters in the name check the URI encoding below.
    shell_->ShowInFolder(fs::path("/home/用户/音乐") / "64BT----2016年03月18日 22时39分10秒.MP3");
    QTRY_COMPARE(fileManager_.shown.size(), std::size_t{1});
    // Encoded, as a URI is: the file manager reads it back to the same name.
    const QString uri = fileManager_.shown[0].first.value(0);
    QCOMPARE(fileManager_.shown[0].first.size(), 1);
    QVERIFY2(!uri.contains(' ') && uri.startsWith("file:///home/"), qPrintable(uri));
    QCOMPARE(QUrl(uri).toLocalFile(), U("/home/用户/音乐/64BT----2016年03月18日 22时39分10秒.MP3"));
    // The shell sends an empty startup id.
    QCOMPARE(fileManager_.shown[0].second, QString());
    // Lets any queued fallback run, so that an empty opened_ proves none was queued, not just that
    // it had not run yet.
    QCoreApplication::processEvents();
    QVERIFY(opened_.empty());
}

// No service offered, so the shell opens the file's parent folder through the callback instead.
void DesktopShellTest::opensTheFolderWithoutAFileManager() {
    shell_->ShowInFolder(fs::path("/home/用户/音乐/a.MP3"));
    QTRY_COMPARE(opened_.size(), std::size_t{1});
    QCOMPARE(opened_[0], QUrl::fromLocalFile(U("/home/用户/音乐")));
}

// OpenFolder uses ShowFolders with the folder's own URI; the space in the name checks encoding
// again.
void DesktopShellTest::opensAFolderInTheFileManager() {
    Offer(QStringLiteral("org.freedesktop.FileManager1"),
          QStringLiteral("/org/freedesktop/FileManager1"), &fileManager_);
    shell_->OpenFolder(fs::path("/home/用户/我的 音乐"));
    QTRY_COMPARE(fileManager_.shownFolders.size(), std::size_t{1});
    const QStringList uris = fileManager_.shownFolders[0].first;
    QCOMPARE(uris.size(), 1);
    QVERIFY2(!uris[0].contains(' ') && uris[0].startsWith("file:///home/"), qPrintable(uris[0]));
    QCOMPARE(QUrl(uris[0]).toLocalFile(), U("/home/用户/我的 音乐"));
    // The folder itself opens, not its parent with the folder selected.
    QVERIFY(fileManager_.shown.empty());
    QCoreApplication::processEvents();
    QVERIFY(opened_.empty());
}

// Without a file manager the folder itself is opened, not its parent.
void DesktopShellTest::opensAFolderWithoutAFileManager() {
    shell_->OpenFolder(fs::path("/home/用户/音乐"));
    QTRY_COMPARE(opened_.size(), std::size_t{1});
    QCOMPARE(opened_[0], QUrl::fromLocalFile(U("/home/用户/音乐")));
}

// A full notice round trip: the shell's Notify arguments, then the user's action leading to
// ShowItems for the notice's file.
void DesktopShellTest::noticeActionShowsTheFile() {
    Offer(QStringLiteral("org.freedesktop.Notifications"),
          QStringLiteral("/org/freedesktop/Notifications"), &notifications_);
    Offer(QStringLiteral("org.freedesktop.FileManager1"),
          QStringLiteral("/org/freedesktop/FileManager1"), &fileManager_);
    // Markup characters in the name check that the body is escaped while the file path stays raw.
    const fs::path file = fs::path("/tmp/音乐") / "a<b>&c.MP3";
    shell_->NotifySaved(
        {.summary = "下载完成", .body = "a<b>&c.MP3", .actionLabel = "打开文件夹", .file = file});
    QTRY_COMPARE(notifications_.notices.size(), std::size_t{1});
    const FakeNotifications::Notice& notice = notifications_.notices[0];
    QCOMPARE(notice.appName, U("音频保存助手"));
    // 0 asks for a new notice rather than replacing one.
    QCOMPARE(notice.replaces, 0u);
    QCOMPARE(notice.icon, QStringLiteral("io.github.qubrelo.Qubrelo"));
    QCOMPARE(notice.summary, U("下载完成"));
    // The service may read markup: the name's own characters are escaped.
    QCOMPARE(notice.body, QStringLiteral("a&lt;b&gt;&amp;c.MP3"));
    // Actions come as key and label pairs; open-folder is the key the signal below must carry.
    QCOMPARE(notice.actions, (QStringList{QStringLiteral("open-folder"), U("打开文件夹")}));
    QCOMPARE(notice.hints.value("desktop-entry").toString(),
             QStringLiteral("io.github.qubrelo.Qubrelo"));
    QCOMPARE(notice.hints.value("category").toString(), QStringLiteral("transfer.complete"));
    // Passed through as -1; the test only pins the value.
    QCOMPARE(notice.timeout, -1);

    // The user picks the action: the id the service gave the notice names it.
    SendSignal(QStringLiteral("ActionInvoked"),
               {QVariant::fromValue(uint{41}), QStringLiteral("open-folder")});
    QTRY_COMPARE(fileManager_.shown.size(), std::size_t{1});
    // The path reaches the file manager unescaped, unlike the body.
    QCOMPARE(QUrl(fileManager_.shown[0].first.value(0)).toLocalFile(), U("/tmp/音乐/a<b>&c.MP3"));
}

// Only ActionInvoked with our key for a notice that is still open may show a file; every other
// signal is ignored.
void DesktopShellTest::otherNoticesAndClosedOnesOpenNothing() {
    Offer(QStringLiteral("org.freedesktop.Notifications"),
          QStringLiteral("/org/freedesktop/Notifications"), &notifications_);
    Offer(QStringLiteral("org.freedesktop.FileManager1"),
          QStringLiteral("/org/freedesktop/FileManager1"), &fileManager_);
    // The third notice is the sentinel: its action comes last, and the shell handles the signals
    // in the order they come, so a wrong ShowItems would arrive before the sentinel's.
    for (const char* name : {"first.MP3", "second.MP3", "sentinel.MP3"}) {
        // The three notices get ids 41, 42 and 43 from the fake's Notify, in this order.
        shell_->NotifySaved({.summary = "下载完成",
                             .body = name,
                             .actionLabel = "打开文件夹",
                             .file = fs::path("/tmp") / name});
    }
    // The ids are only known once all three Notify calls have arrived.
    QTRY_COMPARE(notifications_.notices.size(), std::size_t{3});
    // Another program's notice, another action of ours, and our first notice once it closed.
    SendSignal(QStringLiteral("ActionInvoked"),
               {QVariant::fromValue(uint{7}), QStringLiteral("open-folder")});
    SendSignal(QStringLiteral("ActionInvoked"),
               {QVariant::fromValue(uint{41}), QStringLiteral("default")});
    // After this, id 41 no longer counts as ours, so the open-folder action on it just after must
    // do nothing.
    SendSignal(QStringLiteral("NotificationClosed"),
               {QVariant::fromValue(uint{41}), QVariant::fromValue(uint{2})});
    SendSignal(QStringLiteral("ActionInvoked"),
               {QVariant::fromValue(uint{41}), QStringLiteral("open-folder")});
    // The second notice still opens its own file, and it is the only thing opened before the
    // sentinel's.
    SendSignal(QStringLiteral("ActionInvoked"),
               {QVariant::fromValue(uint{42}), QStringLiteral("open-folder")});
    SendSignal(QStringLiteral("ActionInvoked"),
               {QVariant::fromValue(uint{43}), QStringLiteral("open-folder")});
    // Waits for the sentinel's file; since signals are handled in order, anything wrongly shown is
    // already recorded by then.
    QTRY_VERIFY(!fileManager_.shown.empty() &&
                fileManager_.shown.back().first.value(0).endsWith("/sentinel.MP3"));
    QStringList shown;
    for (const auto& [uris, startupId] : fileManager_.shown) {
        shown << QUrl(uris.value(0)).toLocalFile();
    }
    // Exactly the second notice and the sentinel were shown, in that order.
    QCOMPARE(shown.join(QStringLiteral(", ")),
             QStringLiteral("/tmp/second.MP3, /tmp/sentinel.MP3"));
    QVERIFY(opened_.empty());
}

// The address points at a socket that is never created, so the shell has no bus at all.
void DesktopShellTest::withoutABusOnlyTheFolderOpens() {
    FreedesktopShell shell(
        MakeBusAt("unix:path=" + QString::fromStdString((directory_->path() / "none").string())),
        [this](const QUrl& url) { opened_.push_back(url); });
    // Must not block or open anything: only ShowInFolder below leads to the one URL expected.
    shell.NotifySaved({.summary = "下载完成",
                       .body = "a.MP3",
                       .actionLabel = "打开文件夹",
                       .file = "/tmp/a.MP3"});
    shell.ShowInFolder("/tmp/音乐/a.MP3");
    // Not inside the call: later, as a reply would come.
    QVERIFY(opened_.empty());
    // The fallback arrives once the event loop runs, and it is the file's parent folder.
    QTRY_COMPARE(opened_.size(), std::size_t{1});
    QCOMPARE(opened_[0], QUrl::fromLocalFile(U("/tmp/音乐")));
}

// QTEST_MAIN builds the application object, which QGuiApplication's setters and the event loop
// need.
QTEST_MAIN(DesktopShellTest)
#include "DesktopShellTest.moc"
