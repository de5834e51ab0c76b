/*
 * Tests the window's context menu for the save folder. Right clicks and keyboard menu keys on the
 * background and on the save buttons must raise the same two items. The first item opens the
 * folder saves go to, and the second stores a chosen folder in the settings file or says why it
 * cannot. WindowRun gives each test a window in a temporary current folder with its own settings
 * file path, and a shell that only records folders it is asked to open. Folder choices and message
 * box results are queued on the window context before the menu is used. SaveFolder learns where
 * saves go by saving a small file from a loopback server.
 */
#include <unistd.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "app/core/AppConfig.h"
#include "app/options/RunOptions.h"
#include "app/window/Controls.h"
#include "app/window/SaveDownload.h"
#include "app/window/SharedState.h"
#include "app/window/view/posix/MainWindow.h"
#include "platform/desktop/DesktopShell.h"
#include "tests/app/window/TestConfig.h"
#include "tests/platform/http/TestServer.h"
#include "text/CodePage.h"

using namespace qubrelo;
using qubrelo::testing::Reply;
using qubrelo::testing::TemporaryDirectory;
using qubrelo::testing::TestHttpServer;
namespace fs = std::filesystem;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Takes the length explicitly, so a string_view need not end in a null.
QString Name(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// Reads the file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The folders the window asked the desktop to open.
class FolderRecordingShell final : public DesktopShell {
  public:
    explicit FolderRecordingShell(std::vector<fs::path>& opened) : opened_(opened) {}
    void ShowInFolder(const fs::path&) override {}
    // Only folder openings are kept; the other calls do nothing, so opened() holds exactly the
    // folders the window asked to open.
    void OpenFolder(const fs::path& folder) override { opened_.push_back(folder); }
    void NotifySaved(const SavedFileNotice&) override {}

  private:
    // Refers to the WindowRun's vector, which is declared before the window that owns this shell
    // and so outlives it.
    std::vector<fs::path>& opened_;
};

// One window in a temporary current folder, with a settings file path of its own.
class WindowRun {
  public:
    // previous_ is read before the body moves into the temporary folder. The settings file and its
    // folders are not created here; tests that want an existing file make it themselves.
    explicit WindowRun(AppConfig config = OfflineTestConfig())
        : previous_(fs::current_path()), state_(CreateSharedState()) {
        fs::current_path(current_.path());
        settingsFile_ = settingsRoot_.path() / "config" / "qubrelo" / "qubrelo.conf";
        config.settingsFile = settingsFile_.string();
        window_ = std::make_unique<MainWindow>(config, *state_,
                                               std::make_unique<FolderRecordingShell>(opened_));
        // Shown so the window can take focus and carry popup menus as it would on screen.
        window_->show();
    }
    // Workers stop while the window still exists, and the window goes before the shared state it
    // was built on. The current directory is restored last; after that the temporary folders are
    // removed as members are destroyed.
    ~WindowRun() {
        window_->StopAndJoinWorkers();
        window_.reset();
        ReleaseSharedState(state_);
        fs::current_path(previous_);
    }
    // Not copyable: the object owns the window and changes the process's current directory.
    WindowRun(const WindowRun&) = delete;
    WindowRun& operator=(const WindowRun&) = delete;

    MainWindow& window() { return *window_; }
    AppContext& context() { return window_->Context(); }
    const fs::path& current() const { return current_.path(); }
    const fs::path& settingsFile() const { return settingsFile_; }
    std::vector<fs::path>& opened() { return opened_; }
    // Null when no push button has that object name.
    QPushButton* Button(std::string_view name) {
        return window_->findChild<QPushButton*>(Name(name));
    }

    // Where a save goes now, by saving a small file through the loopback server.
    fs::path SaveFolder() {
        // Returns an empty path when the save fails or the file does not hold the served body, so
        // comparing it with an expected folder cannot pass by accident.
        TestHttpServer server(
            [](const testing::RecordedRequest&) { return Reply::Http(200, "OK", "audio"); });
        const SaveOutcome outcome =
            SaveUrlToCurrentDirectory(context(), server.Url("/32.mp3"), "32BT----");
        if (!outcome.saved || ReadAll(outcome.savedPath) != "audio") {
            return {};
        }
        return outcome.savedPath.parent_path();
    }

  private:
    TemporaryDirectory current_;
    TemporaryDirectory settingsRoot_;
    fs::path previous_;
    fs::path settingsFile_;
    std::vector<fs::path> opened_;
    std::unique_ptr<SharedState> state_;
    std::unique_ptr<MainWindow> window_;
};

// Null when no popup is open or the active popup is not a QMenu.
QMenu* OpenMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

// A right click on target at pos, as the platform sends it.
QMenu* RightClick(QWidget* target, QPoint pos) {
    // The event is delivered at once, and the active popup is read straight after, so the handler
    // must have opened the menu by the time it returns.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
    QApplication::sendEvent(target, &event);
    return OpenMenu();
}

QStringList ItemTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts.append(action->text());
    }
    return texts;
}

// Picks the menu's item by the keyboard, as a user without a mouse does.
void PickItem(QMenu* menu, int index) {
    // Down is pressed index + 1 times because the first press lands on item 0: two presses and
    // Return for index 1.
    for (int i = 0; i <= index; ++i) {
        QTest::keyClick(menu, Qt::Key_Down);
    }
    QTest::keyClick(menu, Qt::Key_Return);
}

// In order: open the save folder, then choose the save folder; PickItem's index 0 and 1.
const QStringList kItems{U("打开保存目录"), U("选择保存目录…")};

// Null when the file cannot be read as settings; otherwise the file's saveDirectory.
std::optional<std::string> SettingsDir(const fs::path& file) {
    const auto read = options::ReadSettingsFile(file);
    if (!std::holds_alternative<options::Overrides>(read)) {
        return std::nullopt;
    }
    return std::get<options::Overrides>(read).saveDirectory;
}

}  // namespace

// The window's menu for the save folder: where it is, where it opens, and choosing another one
// that the settings file keeps.
class SaveFolderMenuTest : public QObject {
    Q_OBJECT

  private slots:
    void menuOnBackgroundAndSaveButtons_data();
    void menuOnBackgroundAndSaveButtons();
    void keyboardReachesTheMenu_data();
    void keyboardReachesTheMenu();
    void opensTheFolderSavesGoTo_data();
    void opensTheFolderSavesGoTo();
    void choiceIsStoredAndTakenByTheNextSave_data();
    void choiceIsStoredAndTakenByTheNextSave();
    void commandLineDirStaysForThisRun();
    void unwritableSettingsFileIsShownAndChangesNothing_data();
    void unwritableSettingsFileIsShownAndChangesNothing();
    void folderCodePage936CannotHoldIsRefused();
    void heldBackWhileASaveRuns();
};

// A null control means the window itself. The greyed-out row shows that a disabled button still
// offers the menu, and the status label row shows that a click on it reaches the same menu.
void SaveFolderMenuTest::menuOnBackgroundAndSaveButtons_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("window background") << QString() << true;
    QTest::newRow("按钮1 greyed out, before a lookup")
        << Name(controls::kSaveSelectedButton) << false;
    QTest::newRow("按钮1") << Name(controls::kSaveSelectedButton) << true;
    QTest::newRow("按钮2") << Name(controls::kSaveSourceButton) << true;
    QTest::newRow("status label passes it on") << Name(controls::kStatusLabel) << true;
}

void SaveFolderMenuTest::menuOnBackgroundAndSaveButtons() {
    QFETCH(QString, control);
    QFETCH(bool, enabled);
    WindowRun run;
    QWidget* target = &run.window();
    QPoint at(200, 290);  // below the version row: only the window's background
    if (!control.isEmpty()) {
        target = run.window().findChild<QWidget*>(control);
        QVERIFY(target != nullptr);
        target->setEnabled(enabled);
        at = target->rect().center();
    } else {
        // Makes sure the point is bare background, so the event really goes to the window.
        QCOMPARE(run.window().childAt(at), nullptr);
    }
    QMenu* menu = RightClick(target, at);
    QVERIFY(menu != nullptr);
    QCOMPARE(ItemTexts(menu), kItems);
    // Escape closes the menu, and the wait makes sure it is gone before the row ends.
    QTest::keyClick(menu, Qt::Key_Escape);
    QTRY_COMPARE(OpenMenu(), nullptr);
}

void SaveFolderMenuTest::keyboardReachesTheMenu_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Two rows for each save button: Shift+F10 and the Menu key.
    for (std::string_view name : {controls::kSaveSelectedButton, controls::kSaveSourceButton}) {
        const QByteArray row = Name(name).toUtf8();
        QTest::newRow((row + ": Shift+F10").constData())
            << Name(name) << int{Qt::Key_F10} << int{Qt::ShiftModifier};
        QTest::newRow((row + ": context-menu key").constData())
            << Name(name) << int{Qt::Key_Menu} << int{Qt::NoModifier};
    }
}

void SaveFolderMenuTest::keyboardReachesTheMenu() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    WindowRun run;
    QPushButton* focused = run.window().findChild<QPushButton*>(button);
    // Enabled and focused in the active window, so the key click goes to this button.
    focused->setEnabled(true);
    QApplication::setActiveWindow(&run.window());
    focused->setFocus(Qt::TabFocusReason);
    QTest::keyClick(focused, static_cast<Qt::Key>(key),
                    static_cast<Qt::KeyboardModifiers>(modifiers));
    QMenu* menu = OpenMenu();
    QVERIFY(menu != nullptr);
    QCOMPARE(ItemTexts(menu), kItems);
    // With no save directory configured, item 0 must open the temporary current folder. The wait
    // allows for the request being handled after the key event.
    PickItem(menu, 0);
    QTRY_COMPARE(run.opened().size(), std::size_t{1});
    QCOMPARE(run.opened()[0], run.current());
}

void SaveFolderMenuTest::opensTheFolderSavesGoTo_data() {
    QTest::addColumn<bool>("dirGiven");
    QTest::newRow("--dir or the settings file's dir") << true;
    QTest::newRow("none: the current folder") << false;
}

void SaveFolderMenuTest::opensTheFolderSavesGoTo() {
    QFETCH(bool, dirGiven);
    const TemporaryDirectory given;
    AppConfig config = OfflineTestConfig();
    if (dirGiven) {
        config.saveDirectory = Utf8ToText(given.path().string());
    }
    WindowRun run(config);
    QMenu* menu = RightClick(&run.window(), {200, 290});
    QVERIFY(menu != nullptr);
    PickItem(menu, 0);
    QTRY_COMPARE(run.opened().size(), std::size_t{1});
    QCOMPARE(run.opened()[0], dirGiven ? given.path() : run.current());
    // The opened folder must be where a real save lands, not merely the configured value.
    QCOMPARE(run.SaveFolder(), run.opened()[0]);
}

void SaveFolderMenuTest::choiceIsStoredAndTakenByTheNextSave_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("no settings file yet, nor its folder") << QByteArray();
    // This file has CRLF endings, a comment, a proxy and an earlier dir line, to check that the
    // lines before dir survive the rewrite as they were.
    QTest::newRow("file with a comment, a proxy and an old dir")
        << QByteArray("; mine\r\nproxy=http://proxy.example:3128\r\ndir=/nowhere\r\n");
}

void SaveFolderMenuTest::choiceIsStoredAndTakenByTheNextSave() {
    QFETCH(QByteArray, before);
    const TemporaryDirectory chosenRoot;
    // The name mixes CJK, a space and double quotes, so the path must be stored and read back
    // whole.
    const fs::path chosen = chosenRoot.path() / "我的 \"音乐\"";
    fs::create_directory(chosen);
    WindowRun run;
    if (!before.isEmpty()) {
        fs::create_directories(run.settingsFile().parent_path());
        std::ofstream(run.settingsFile(), std::ios::binary) << before.toStdString();
        // Group read is added so the mode check below shows the rewrite keeps the file's own mode.
        fs::permissions(run.settingsFile(),
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    // With no file beforehand, the new file is expected to get owner read and write only.
    const fs::perms mode = before.isEmpty() ? fs::perms::owner_read | fs::perms::owner_write
                                            : fs::status(run.settingsFile()).permissions();
    run.context().window.AnswerNextFolderChoice(chosen.string());
    // The queued answer only keeps an unexpected box from blocking; the check further down proves
    // none came.
    run.context().window.AnswerNextMessageBox(kMessageBoxResultOk);  // none is expected

    QPushButton* greyed = run.Button(controls::kSaveSourceButton);
    QMenu* menu = RightClick(greyed, greyed->rect().center());
    QVERIFY(menu != nullptr);
    PickItem(menu, 1);
    QTRY_COMPARE(run.context().window.AnsweredFolderChoiceStarts().size(), std::size_t{1});
    // The chooser starts where saves went so far.
    QCOMPARE(run.context().window.AnsweredFolderChoiceStarts()[0], run.current().string());
    QCOMPARE(SettingsDir(run.settingsFile()), std::optional<std::string>(chosen.string()));
    QCOMPARE(fs::status(run.settingsFile()).permissions(), mode);
    if (!before.isEmpty()) {
        const std::string after = ReadAll(run.settingsFile());
        // Only the start is compared, since how the chosen path is written on the dir line is left
        // open.
        QVERIFY2(after.starts_with("; mine\r\nproxy=http://proxy.example:3128\r\ndir="),
                 after.c_str());
    }
    QVERIFY(run.context().window.AnsweredMessageBoxes().empty());

    QCOMPARE(run.SaveFolder(), chosen);
    // The old current folder stays empty: the save went only to the chosen folder.
    QVERIFY(fs::is_empty(run.current()));
}

// With a command-line --dir, the chosen folder is stored for later runs, but this run keeps saving
// to the --dir folder. The user is told, with a message naming --dir and its folder.
void SaveFolderMenuTest::commandLineDirStaysForThisRun() {
    const TemporaryDirectory given;
    const TemporaryDirectory chosen;
    AppConfig config = OfflineTestConfig();
    config.saveDirectory = Utf8ToText(given.path().string());
    config.saveDirectoryFromCommandLine = true;
    WindowRun run(config);
    run.context().window.AnswerNextFolderChoice(chosen.path().string());
    run.context().window.AnswerNextMessageBox(kMessageBoxResultOk);

    QMenu* menu = RightClick(&run.window(), {200, 290});
    QVERIFY(menu != nullptr);
    PickItem(menu, 1);
    QTRY_COMPARE(run.context().window.AnsweredMessageBoxes().size(), std::size_t{1});
    const std::string told = TextToUtf8(run.context().window.AnsweredMessageBoxes()[0].text);
    QVERIFY2(told.find("--dir") != std::string::npos &&
                 told.find(given.path().string()) != std::string::npos,
             told.c_str());
    // Stored for the next run, while this one keeps saving where --dir says.
    QCOMPARE(SettingsDir(run.settingsFile()), std::optional<std::string>(chosen.path().string()));
    QCOMPARE(run.SaveFolder(), given.path());
    // Nothing was saved into the newly chosen folder during this run.
    QVERIFY(fs::is_empty(chosen.path()));
}

// A directory at the file's path, a plain file at its folder's path, and an existing settings
// folder without write permission.
enum SettingsFault { FolderInTheWay, FileForItsFolder, ReadOnlyFolder };

void SaveFolderMenuTest::unwritableSettingsFileIsShownAndChangesNothing_data() {
    QTest::addColumn<int>("fault");
    QTest::newRow("a folder where the file should be") << int{FolderInTheWay};
    QTest::newRow("a file where its folder should be") << int{FileForItsFolder};
    QTest::newRow("a settings folder no one may write to") << int{ReadOnlyFolder};
}

void SaveFolderMenuTest::unwritableSettingsFileIsShownAndChangesNothing() {
    QFETCH(int, fault);
    const TemporaryDirectory chosen;
    WindowRun run;
    const fs::path folder = run.settingsFile().parent_path();
    // Only the folder above the settings folder is made, so each fault can be set up inside it.
    fs::create_directories(folder.parent_path());
    if (fault == FileForItsFolder) {
        std::ofstream(folder) << "not a folder";
    } else if (fault == FolderInTheWay) {
        fs::create_directories(run.settingsFile());
    } else {
        fs::create_directories(folder);
        std::ofstream(run.settingsFile()) << "; mine\n";
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        // If the folder is still writable after losing write permission, file modes do not bind
        // this process. The mode is restored so the folder can be removed, and the row is skipped.
        if (::access(folder.c_str(), W_OK) == 0) {
            fs::permissions(folder, fs::perms::owner_all);
            QSKIP("the folder's mode binds no one here (running as root)");
        }
    }
    run.context().window.AnswerNextFolderChoice(chosen.path().string());
    run.context().window.AnswerNextMessageBox(kMessageBoxResultOk);

    QMenu* menu = RightClick(&run.window(), {200, 290});
    QVERIFY(menu != nullptr);
    PickItem(menu, 1);
    QTRY_COMPARE(run.context().window.AnsweredMessageBoxes().size(), std::size_t{1});
    if (fault == ReadOnlyFolder) {
        // Write permission returns as soon as the box is answered, so the temporary folder can be
        // removed even if a later check fails.
        fs::permissions(folder, fs::perms::owner_all);
    }
    const std::string told = TextToUtf8(run.context().window.AnsweredMessageBoxes()[0].text);
    // The text must begin with "cannot save the settings file:" and the file's path, and must give
    // a reason further on.
    QVERIFY2(told.starts_with("无法保存设置文件：" + run.settingsFile().string()) &&
                 told.find("原因：") != std::string::npos,
             told.c_str());
    // Nothing changed, and nothing was left beside it.
    if (fault == FileForItsFolder) {
        QCOMPARE(ReadAll(folder), std::string("not a folder"));
    } else if (fault == FolderInTheWay) {
        QVERIFY(fs::is_directory(run.settingsFile()) && fs::is_empty(run.settingsFile()));
    } else {
        QCOMPARE(ReadAll(run.settingsFile()), std::string("; mine\n"));
    }
    // One entry in each folder shows that no temporary or spare file was left beside the settings
    // file.
    QCOMPARE(std::distance(fs::directory_iterator(folder.parent_path()), fs::directory_iterator()),
             1);
    // In this case the settings folder is a plain file and cannot be listed.
    if (fault != FileForItsFolder) {
        QCOMPARE(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
    // The failed choice leaves saves going to the current folder.
    QCOMPARE(run.SaveFolder(), run.current());
}

// The settings reader and the save names take only paths that code page 936 holds whole.
void SaveFolderMenuTest::folderCodePage936CannotHoldIsRefused() {
    const TemporaryDirectory chosenRoot;
    // The CJK characters fit code page 936 but the emoji does not, so the path as a whole must be
    // refused.
    const fs::path chosen = chosenRoot.path() / "音乐🎵";
    fs::create_directory(chosen);
    WindowRun run;
    run.context().window.AnswerNextFolderChoice(chosen.string());
    run.context().window.AnswerNextMessageBox(kMessageBoxResultOk);

    QMenu* menu = RightClick(&run.window(), {200, 290});
    QVERIFY(menu != nullptr);
    PickItem(menu, 1);
    QTRY_COMPARE(run.context().window.AnsweredMessageBoxes().size(), std::size_t{1});
    const std::string told = TextToUtf8(run.context().window.AnsweredMessageBoxes()[0].text);
    QVERIFY2(told.starts_with("该文件夹的路径含有无法使用的字符"), told.c_str());
    // The refusal comes before anything is written to the settings file.
    QVERIFY(!fs::exists(run.settingsFile()));
    QCOMPARE(run.SaveFolder(), run.current());
}

// A save's transfer holds the window's input back; the menu and its items wait for it as the
// buttons do.
void SaveFolderMenuTest::heldBackWhileASaveRuns() {
    const TemporaryDirectory chosen;
    WindowRun run;
    // While saving is set, a right click must open no menu at all.
    run.context().saving = true;
    QCOMPARE(RightClick(&run.window(), {200, 290}), nullptr);
    run.context().saving = false;

    QMenu* menu = RightClick(&run.window(), {200, 290});
    QVERIFY(menu != nullptr);
    // Queued so that, if the item did run, its chooser start would be recorded and the check below
    // would fail.
    run.context().window.AnswerNextFolderChoice(chosen.path().string());
    // The save starts while the chosen item's call waits in the event loop.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    // Set after the item is highlighted but before Return, so the item's call is already on its
    // way when the save begins.
    run.context().saving = true;
    QTest::keyClick(menu, Qt::Key_Return);
    // Two passes let the queued call, and anything it posts, run before checking that no chooser
    // started and no settings file exists.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(run.context().window.AnsweredFolderChoiceStarts().empty());
    QVERIFY(!fs::exists(run.settingsFile()));
    run.context().saving = false;
}

QTEST_MAIN(SaveFolderMenuTest)
#include "SaveFolderMenuTest.moc"
