#include <fcntl.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/AppConfig.h"
#include "app/window/Controls.h"
#include "app/window/Handlers.h"
#include "app/window/ProgressAnnouncements.h"
#include "app/window/SaveDownload.h"
#include "app/window/SharedState.h"
#include "app/window/view/posix/MainWindow.h"
#include "platform/http/HttpDownload.h"
#include "tests/app/window/RecordingDesktopBus.h"
#include "tests/app/window/TestConfig.h"
#include "tests/app/window/TestEventClock.h"
#include "tests/platform/http/TestServer.h"
#include "text/CodePage.h"
#include "text/DateTime.h"

using namespace qubrelo;
using qubrelo::testing::Reply;
using qubrelo::testing::TestHttpServer;
namespace fs = std::filesystem;

namespace {

// The date-time text of the fixed clock below, as the file system shows it.
constexpr const char* kStamp = "2016年03月18日 22时39分10秒";
constexpr std::int32_t kOrange = 33023;
constexpr std::int32_t kSavedColour = 12615935;

Text G(const char* utf8) { return Utf8ToText(utf8); }

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry of the directory, hidden temporary files included.
std::set<std::string> Entries(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Each slot's file on a test server: /source.mp3, /32.mp3, /64.mp3, /128.mp3.
SoundRecord RecordFor(const std::string& urlBase, const char* sourceMark = "真",
                      const char* mark32 = "真", const char* mark64 = "真",
                      const char* mark128 = "真") {
    SoundRecord record;
    record.availability = BitrateSlots{{G(sourceMark), G(mark32), G(mark64), G(mark128)}};
    record.urls = BitrateSlots{
        {urlBase + "/source.mp3", urlBase + "/32.mp3", urlBase + "/64.mp3", urlBase + "/128.mp3"}};
    return record;
}

// Answers each slot's path with a body naming it.
Reply ServeSlots(const testing::RecordedRequest& request) {
    return Reply::Http(200, "OK", "audio of " + request.target);
}

bool IsProgress(const Text& text) { return text.rfind(G("已下载 "), 0) == 0; }

// A write of the status label's text, whether or not assistive technology is told of it.
bool IsStatusWrite(std::string_view control, ControlProperty property) {
    return control == controls::kStatusLabel &&
           (property == ControlProperty::Text || property == ControlProperty::QuietText);
}

}  // namespace

class SaveHandlersTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void savesChosenBitrate_data();
    void savesChosenBitrate();
    void noBitrateChosenMakesNoRequest();
    void sourceAsksFirst_data();
    void sourceAsksFirst();
    void unavailableSlotMakesNoRequest_data();
    void unavailableSlotMakesNoRequest();
    void failedDownloadLeavesNothing_data();
    void failedDownloadLeavesNothing();
    void unwritableDirectoryIsAFailure_data();
    void unwritableDirectoryIsAFailure();
    void directoryOutsideCodePage();
    void removedCurrentDirectoryIsAFailure();
    void takenNameIsNeverReplaced_data();
    void takenNameIsNeverReplaced();
    void progressShowsWhileWindowRepaints();
    void nothingStartsAnotherTransferDuringASave();
    void escapeOrCloseCancelsASave_data();
    void escapeOrCloseCancelsASave();
    void tooSlowSaveFails();
    void redirectsStayOnTheSite_data();
    void redirectsStayOnTheSite();
    void statusTextsFitTheLabel_data();
    void statusTextsFitTheLabel();
    void saveTellsWhereTheFileWent_data();
    void saveTellsWhereTheFileWent();

  private:
    // A window on config, showing, with its status label's writes recorded and its retries not
    // waited for.
    void OpenWindow(const AppConfig& config);
    AppContext& Context() { return window_->Context(); }
    void Store(const SoundRecord& record) { state_->StoreLookupResult({}, record); }
    // The status label's texts written so far, progress texts left out.
    std::vector<Text> StatusTexts() const {
        std::vector<Text> texts;
        for (const Text& text : statusWrites_) {
            if (!IsProgress(text)) texts.push_back(text);
        }
        return texts;
    }
    Text StatusLabelText() const {
        return window_->Context().window.GetControlProperty(controls::kStatusLabel,
                                                            ControlProperty::Text);
    }
    Text Colour() const {
        return window_->Context().window.GetControlProperty(controls::kStatusLabel,
                                                            ControlProperty::TextColour);
    }
    fs::path Saved(const char* utf8Name) const { return directory_->path() / utf8Name; }

    std::unique_ptr<testing::TemporaryDirectory> directory_;
    fs::path previousDirectory_;
    // The save names' clock, given to every window the test opens.
    DateTimeEnvironment clock_;
    std::unique_ptr<SharedState> state_;
    // What a window's desktop shell asks of the bus, where a test gives the window one: it
    // outlives the window.
    testing::BusRecord desktopBus_;
    std::unique_ptr<MainWindow> window_;
    std::vector<Text> statusWrites_;
    std::vector<std::int64_t> statusWriteTimes_;
    std::vector<std::chrono::milliseconds> retryWaits_;
    // The save's two-second wait and the link check's second pass on it, at once.
    std::optional<testing::TestEventClock> waits_;
};

void SaveHandlersTest::init() {
    directory_ = std::make_unique<testing::TemporaryDirectory>();
    previousDirectory_ = fs::current_path();
    fs::current_path(directory_->path());
    clock_ =
        DateTimeEnvironment{.now = [] { return DateTimeFromCalendar(2016, 3, 18, 22, 39, 10); },
                            .uses24HourClock = [] { return true; }};
    state_ = CreateSharedState();
    waits_.emplace();
    desktopBus_ = {};
    OpenWindow(OfflineTestConfig());
}

void SaveHandlersTest::OpenWindow(const AppConfig& config) {
    window_ = std::make_unique<MainWindow>(config, *state_);
    window_->Context().window.UseEventClock(&*waits_);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    statusWrites_.clear();
    statusWriteTimes_.clear();
    retryWaits_.clear();
    Context().dateTime = clock_;
    // Waits before retries are recorded, not slept.
    Context().retryWait = [this](std::chrono::milliseconds wait) {
        retryWaits_.push_back(wait);
        return true;
    };
    Context().window.SetWriteObserver(
        [this](std::string_view control, ControlProperty property, const PropertyValue& value) {
            if (IsStatusWrite(control, property)) {
                statusWrites_.push_back(std::get<Text>(value));
                statusWriteTimes_.push_back(waits_->NowMs());
            }
        });
}

void SaveHandlersTest::cleanup() {
    window_->StopAndJoinWorkers();
    window_.reset();
    ReleaseSharedState(state_);
    waits_.reset();
    clock_ = {};
    fs::current_path(previousDirectory_);
    directory_.reset();
}

void SaveHandlersTest::savesChosenBitrate_data() {
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("doneText");
    const auto row = [](int bitrate, const char* target, const char* prefix, const char* done) {
        QTest::newRow(target) << bitrate << QString(target)
                              << QString::fromUtf8(prefix) + QString::fromUtf8(kStamp) + ".MP3"
                              << QString::fromUtf8(done);
    };
    row(1, "/32.mp3", "32BT----", "当前下载为32版本！");
    row(2, "/64.mp3", "64BT----", "当前下载为64版本！");
    row(3, "/128.mp3", "128BT----", "当前下载为128版本！");
}

void SaveHandlersTest::savesChosenBitrate() {
    QFETCH(int, bitrate);
    QFETCH(QString, target);
    QFETCH(QString, fileName);
    QFETCH(QString, doneText);
    TestHttpServer server(ServeSlots);
    Store(RecordFor(server.Url("")));
    state_->selectedBitrate = bitrate;

    OnSaveSelectedClicked(Context());

    const auto requests = server.Requests();
    QCOMPARE(requests.size(), std::size_t{1});
    QCOMPARE(requests[0].method, std::string("GET"));
    QCOMPARE(QString::fromStdString(requests[0].target), target);
    QCOMPARE(Entries(directory_->path()), std::set<std::string>{fileName.toStdString()});
    QCOMPARE(ReadFile(directory_->path() / fileName.toStdString()),
             "audio of " + target.toStdString());

    const std::vector<Text> expected{G("下载开始请不要关闭程序！~丫丫丫"),
                                     Utf8ToText(doneText.toStdString()),
                                     G("下载完成谢谢使用！~呜呜呜")};
    QCOMPARE(StatusTexts(), expected);
    // The bitrate text stays up for the two-second wait before the closing text.
    const auto done = std::find(statusWrites_.begin(), statusWrites_.end(), expected[1]);
    const auto index = static_cast<std::size_t>(done - statusWrites_.begin());
    QVERIFY(statusWriteTimes_.back() - statusWriteTimes_[index] >= 2000);
    QCOMPARE(Colour(), std::to_string(kSavedColour));
}

void SaveHandlersTest::noBitrateChosenMakesNoRequest() {
    TestHttpServer server(ServeSlots);
    Store(RecordFor(server.Url("")));
    state_->selectedBitrate = 0;

    OnSaveSelectedClicked(Context());

    QCOMPARE(server.RequestCount(), std::size_t{0});
    QVERIFY(Entries(directory_->path()).empty());
    QCOMPARE(statusWrites_, std::vector<Text>{G("请选择码率！~呜呜呜")});
    QCOMPARE(Colour(), std::to_string(kOrange));
}

void SaveHandlersTest::sourceAsksFirst_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("saves");
    QTest::newRow("Cancel") << kMessageBoxResultCancel << false;
    QTest::newRow("OK") << kMessageBoxResultOk << true;
}

void SaveHandlersTest::sourceAsksFirst() {
    QFETCH(int, answer);
    QFETCH(bool, saves);
    TestHttpServer server(ServeSlots);
    Store(RecordFor(server.Url("")));
    state_->selectedBitrate = 2;  // not looked at by the source button
    Context().window.AnswerNextMessageBox(answer);

    OnSaveSourceClicked(Context());

    const auto boxes = Context().window.AnsweredMessageBoxes();
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].text, G("源音频的音源是音频上传时的初始码率"));
    QCOMPARE(boxes[0].title, G("确认下载初始码率么"));
    QCOMPARE(boxes[0].style, kMessageBoxOkCancel);
    QCOMPARE(Colour(), std::to_string(kOrange));
    if (!saves) {
        QCOMPARE(server.RequestCount(), std::size_t{0});
        QVERIFY(Entries(directory_->path()).empty());
        QVERIFY(statusWrites_.empty());
        return;
    }
    const auto requests = server.Requests();
    QCOMPARE(requests.size(), std::size_t{1});
    QCOMPARE(requests[0].target, std::string("/source.mp3"));
    const std::string name = std::string(kStamp) + ".MP3";
    QCOMPARE(Entries(directory_->path()), std::set<std::string>{name});
    QCOMPARE(ReadFile(Saved(name.c_str())), std::string("audio of /source.mp3"));
    // The source button has no status text of its own: after the progress, the label shows
    // again what it showed before.
    QVERIFY(std::any_of(statusWrites_.begin(), statusWrites_.end(), IsProgress));
    QCOMPARE(StatusTexts(), std::vector<Text>{Text("UPZanfey")});
    QCOMPARE(statusWrites_.back(), Text("UPZanfey"));
    QCOMPARE(StatusLabelText(), Text("UPZanfey"));
}

void SaveHandlersTest::unavailableSlotMakesNoRequest_data() {
    QTest::addColumn<bool>("sourceButton");
    QTest::addColumn<int>("bitrate");
    QTest::newRow("32 absent, button 1") << false << 1;
    QTest::newRow("128 absent, button 1") << false << 3;
    QTest::newRow("source absent, button 2") << true << 0;
}

void SaveHandlersTest::unavailableSlotMakesNoRequest() {
    QFETCH(bool, sourceButton);
    QFETCH(int, bitrate);
    TestHttpServer server(ServeSlots);
    // The lookup leaves the bare prefix in a slot it found no file for.
    SoundRecord record = RecordFor(server.Url(""), "假", "假", "真", "假");
    record.urls[Slot::Kbps32] = server.Url("/");
    Store(record);
    state_->selectedBitrate = bitrate;
    Context().window.AnswerNextMessageBox(kMessageBoxResultOk);

    if (sourceButton) {
        OnSaveSourceClicked(Context());
    } else {
        OnSaveSelectedClicked(Context());
    }

    // The one text and nothing after it: no bitrate text, no wait, no closing text.
    QCOMPARE(server.RequestCount(), std::size_t{0});
    QVERIFY(Entries(directory_->path()).empty());
    QCOMPARE(statusWrites_, std::vector<Text>{G("该码率不可用！~呜呜呜")});
    QCOMPARE(Colour(), std::to_string(kOrange));
}

void SaveHandlersTest::failedDownloadLeavesNothing_data() {
    QTest::addColumn<bool>("sourceButton");
    QTest::addColumn<int>("kind");  // 0 404, 1 500, 2 empty 200, 3 cut body, 4 nobody listening
    QTest::addColumn<QString>("reason");
    const char* reasons[] = {"HTTP 404", "HTTP 500", "没有数据", "网络中断", "连接被拒绝"};
    const char* names[] = {"404", "500", "empty 200", "cut body", "network down"};
    for (bool sourceButton : {false, true}) {
        for (int kind = 0; kind < 5; ++kind) {
            QTest::addRow("%s, button %d", names[kind], sourceButton ? 2 : 1)
                << sourceButton << kind << QString::fromUtf8(reasons[kind]);
        }
    }
}

void SaveHandlersTest::failedDownloadLeavesNothing() {
    QFETCH(bool, sourceButton);
    QFETCH(int, kind);
    QFETCH(QString, reason);
    TestHttpServer server([kind](const testing::RecordedRequest&) {
        switch (kind) {
            case 0:
                return Reply::Http(404, "Not Found", "<html>no such file</html>");
            case 1:
                return Reply::Http(500, "Internal Server Error", "<html>oops</html>");
            case 2:
                return Reply::Http(200, "OK", "");
            default:
                return Reply::Raw(
                           "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n")
                    .Then(std::string(5000, 'x'));
        }
    });
    const std::string base = kind == 4
                                 ? "http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort())
                                 : server.Url("");
    Store(RecordFor(base));
    state_->selectedBitrate = 2;
    Context().window.AnswerNextMessageBox(kMessageBoxResultOk);

    if (sourceButton) {
        OnSaveSourceClicked(Context());
    } else {
        OnSaveSelectedClicked(Context());
    }

    // A 5xx, a cut body and a refused connection are tried three times more.
    const bool retried = kind == 1 || kind == 3 || kind == 4;
    QCOMPARE(server.RequestCount(), std::size_t{kind == 4 ? 0u : retried ? 4u : 1u});
    QCOMPARE(retryWaits_.size(), std::size_t{retried ? 3u : 0u});
    if (retried) {
        // The label says which retry runs.
        QVERIFY(std::any_of(statusWrites_.begin(), statusWrites_.end(), [](const Text& t) {
            return IsProgress(t) && t.find(G(" 重试 3/3")) != std::string::npos;
        }));
    }
    QCOMPARE(Entries(directory_->path()), std::set<std::string>{});  // no file, no temporary
    // The whole account is one hover away.
    const std::string toolTip = TextToUtf8(
        Context().window.GetControlProperty(controls::kStatusLabel, ControlProperty::ToolTip));
    QVERIFY2(toolTip.find(base) != std::string::npos, toolTip.c_str());
    if (kind < 2) {
        QVERIFY2(
            toolTip.find("HTTP/1.1 " + std::to_string(kind == 0 ? 404 : 500)) != std::string::npos,
            toolTip.c_str());
    }
    std::vector<Text> expected;
    if (!sourceButton) expected.push_back(G("下载开始请不要关闭程序！~丫丫丫"));
    expected.push_back(G("下载失败！~呜呜呜") + Utf8ToText(reason.toStdString()));
    // The failure is the last text: no bitrate text, no wait, no closing text.
    QCOMPARE(StatusTexts(), expected);
    QCOMPARE(statusWrites_.back(), expected.back());
    QCOMPARE(Colour(), std::to_string(kOrange));
}

void SaveHandlersTest::unwritableDirectoryIsAFailure_data() {
    QTest::addColumn<bool>("sourceButton");
    QTest::newRow("button 1") << false;
    QTest::newRow("button 2") << true;
}

void SaveHandlersTest::unwritableDirectoryIsAFailure() {
    QFETCH(bool, sourceButton);
    TestHttpServer server(ServeSlots);
    Store(RecordFor(server.Url("")));
    state_->selectedBitrate = 1;
    Context().window.AnswerNextMessageBox(kMessageBoxResultOk);
    // No one may create files in /proc, root included (a folder without write permission
    // would not stop root). The reason shown is the system's own for such a create.
    const fs::path proc("/proc");
    const std::string probe = (proc / "qubrelo-probe").string();
    QCOMPARE(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600), -1);
    const int refused = errno;
    QVERIFY2(refused == ENOENT || refused == EACCES, std::strerror(refused));
    const Text reason = G(refused == ENOENT ? "目录不存在" : "无写入权限");
    const std::set<std::string> before = Entries(proc);
    fs::current_path(proc);

    if (sourceButton) {
        OnSaveSourceClicked(Context());
    } else {
        OnSaveSelectedClicked(Context());
    }

    std::vector<Text> expected;
    if (!sourceButton) expected.push_back(G("下载开始请不要关闭程序！~丫丫丫"));
    expected.push_back(G("下载失败！~呜呜呜") + reason);
    QCOMPARE(statusWrites_, expected);
    const std::string toolTip = TextToUtf8(
        Context().window.GetControlProperty(controls::kStatusLabel, ControlProperty::ToolTip));
    QVERIFY2(toolTip.find(std::strerror(refused)) != std::string::npos, toolTip.c_str());
    QVERIFY2(toolTip.find("/proc") != std::string::npos, toolTip.c_str());
    // Said first, in words: the folder, then the system's reason.
    const QStringList lines =
        window_->findChild<QLabel*>(QString::fromUtf8("透明标签1"))->toolTip().split('\n');
    QVERIFY(lines.size() >= 3);
    QCOMPARE(lines[0], QString::fromUtf8("保存到文件夹：/proc"));
    QCOMPARE(lines[1],
             QString::fromUtf8("原因：") + QString::fromLocal8Bit(std::strerror(refused)));
    QCOMPARE(Colour(), std::to_string(kOrange));
    // Nothing asked for when there is nowhere to put it, and nothing created.
    QCOMPARE(server.RequestCount(), std::size_t{0});
    for (const std::string& name : Entries(proc)) {
        QVERIFY2(before.count(name) != 0 || std::isdigit(static_cast<unsigned char>(name[0])),
                 name.c_str());
    }
}

void SaveHandlersTest::directoryOutsideCodePage() {
    TestHttpServer server(ServeSlots);
    Store(RecordFor(server.Url("")));
    state_->selectedBitrate = 1;
    // Code page 936 holds neither the note nor the Hangul syllable.
    const fs::path folder = directory_->path() / "歌曲🎵노래";
    fs::create_directory(folder);
    fs::current_path(folder);

    OnSaveSelectedClicked(Context());

    QCOMPARE(statusWrites_.back(), G("下载完成谢谢使用！~呜呜呜"));
    QCOMPARE(ReadFile(folder / (std::string("32BT----") + kStamp + ".MP3")),
             std::string("audio of /32.mp3"));
    QCOMPARE(Entries(folder).size(), std::size_t{1});
}

void SaveHandlersTest::removedCurrentDirectoryIsAFailure() {
    TestHttpServer server(ServeSlots);
    Store(RecordFor(server.Url("")));
    state_->selectedBitrate = 1;
    const fs::path folder = directory_->path() / "gone";
    fs::create_directory(folder);
    fs::current_path(folder);
    fs::remove(folder);

    OnSaveSelectedClicked(Context());

    // Not written at the file system's root instead.
    QCOMPARE(server.RequestCount(), std::size_t{0});
    QCOMPARE(statusWrites_.back(), G("下载失败！~呜呜呜目录不可读"));
    QVERIFY(!fs::exists(fs::path("/") / (std::string("32BT----") + kStamp + ".MP3")));
    QCOMPARE(Colour(), std::to_string(kOrange));
}

void SaveHandlersTest::takenNameIsNeverReplaced_data() {
    QTest::addColumn<int>("taken");  // how many names are taken already
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << 0
                          << QString::fromUtf8("64BT----%1.MP3").arg(QString::fromUtf8(kStamp));
    QTest::newRow("taken once")
        << 1 << QString::fromUtf8("64BT----%1 (2).MP3").arg(QString::fromUtf8(kStamp));
    QTest::newRow("taken twice")
        << 2 << QString::fromUtf8("64BT----%1 (3).MP3").arg(QString::fromUtf8(kStamp));
}

void SaveHandlersTest::takenNameIsNeverReplaced() {
    QFETCH(int, taken);
    QFETCH(QString, expected);
    TestHttpServer server(ServeSlots);
    Store(RecordFor(server.Url("")));
    state_->selectedBitrate = 2;
    const std::string base = std::string("64BT----") + kStamp;
    std::vector<std::string> existing{base + ".MP3", base + " (2).MP3"};
    existing.resize(static_cast<std::size_t>(taken));
    for (const std::string& name : existing) {
        std::ofstream(directory_->path() / name) << "earlier save " << name;
    }

    OnSaveSelectedClicked(Context());

    QCOMPARE(statusWrites_.back(), G("下载完成谢谢使用！~呜呜呜"));
    QCOMPARE(ReadFile(directory_->path() / expected.toStdString()),
             std::string("audio of /64.mp3"));
    for (const std::string& name : existing) {
        QCOMPARE(ReadFile(directory_->path() / name), "earlier save " + name);
    }
    QCOMPARE(Entries(directory_->path()).size(), existing.size() + 1);
}

void SaveHandlersTest::progressShowsWhileWindowRepaints() {
    const std::string part(100000, 'a');
    // Each third is sent once the label has shown the stall before it.
    std::promise<void> thirdShown;
    std::promise<void> twoThirdsShown;
    const Text thirdText = G("已下载 97.7 KB / 293.0 KB (33%) ");
    const Text twoThirdsText = G("已下载 195.3 KB / 293.0 KB (66%) ");
    bool thirdReleased = false;
    bool twoThirdsReleased = false;
    TestHttpServer server([&](const testing::RecordedRequest&) {
        return Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\nConnection: close\r\n\r\n")
            .Then(part)
            .ThenWaitFor(thirdShown.get_future().share())
            .Then(part)
            .ThenWaitFor(twoThirdsShown.get_future().share())
            .Then(part);
    });
    Store(RecordFor(server.Url("")));
    state_->selectedBitrate = 3;

    // While the file arrives, timers fire and the status label is painted.
    bool downloading = false;
    int ticksDuringDownload = 0;
    int paintsDuringDownload = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ticksDuringDownload += downloading; });
    ticker.start(20);
    auto* label = window_->findChild<QLabel*>(QString::fromUtf8("透明标签1"));
    QVERIFY(label != nullptr);
    struct PaintCounter : QObject {
        bool* downloading;
        int* paints;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && *downloading) ++*paints;
            return false;
        }
    } counter;
    counter.downloading = &downloading;
    counter.paints = &paintsDuringDownload;
    label->installEventFilter(&counter);
    QStringList told;  // what assistive technology was told, in turn
    Context().window.SetWriteObserver([&](std::string_view control, ControlProperty property,
                                          const PropertyValue& value) {
        if (!IsStatusWrite(control, property)) return;
        const Text& text = std::get<Text>(value);
        statusWrites_.push_back(text);
        const QString name = QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
        if (told.isEmpty() || told.back() != name) told << name;
        if (text == G("下载开始请不要关闭程序！~丫丫丫")) downloading = true;
        if (text == G("当前下载为128版本！")) downloading = false;
        if (!thirdReleased && text.rfind(thirdText, 0) == 0) {
            thirdReleased = true;
            thirdShown.set_value();
        }
        if (!twoThirdsReleased && text.rfind(twoThirdsText, 0) == 0) {
            twoThirdsReleased = true;
            twoThirdsShown.set_value();
        }
    });

    OnSaveSelectedClicked(Context());
    label->removeEventFilter(&counter);

    QCOMPARE(ReadFile(Saved((std::string("128BT----") + kStamp + ".MP3").c_str())),
             part + part + part);
    QVERIFY(ticksDuringDownload > 0);
    QVERIFY(paintsDuringDownload > 0);
    // The label showed the stalls at a third and two thirds (the transfer reports at least once a
    // second while no data arrives), and the end.
    const auto shown = [&](const Text& prefix) {
        return std::any_of(statusWrites_.begin(), statusWrites_.end(),
                           [&](const Text& text) { return text.rfind(prefix, 0) == 0; });
    };
    QVERIFY(shown(thirdText));
    QVERIFY(shown(twoThirdsText));
    QVERIFY(shown(G("已下载 293.0 KB / 293.0 KB (100%) ")));
    QCOMPARE(StatusTexts().back(), G("下载完成谢谢使用！~呜呜呜"));

    // Every other text was told, and of the progress, at most one text for each tenth.
    QStringList toldProgress;
    QStringList toldOther;
    for (const QString& name : told) {
        (name.startsWith(QString::fromUtf8("已下载 ")) ? toldProgress : toldOther) << name;
    }
    QCOMPARE(toldOther, (QStringList{QString::fromUtf8("下载开始请不要关闭程序！~丫丫丫"),
                                     QString::fromUtf8("当前下载为128版本！"),
                                     QString::fromUtf8("下载完成谢谢使用！~呜呜呜")}));
    int lastTenth = -2;
    for (const QString& name : toldProgress) {
        // Before the size is known there is no percentage: only the first text may be so.
        const QRegularExpressionMatch percent = QRegularExpression(R"(\((\d+)%\))").match(name);
        const int tenth = percent.hasMatch() ? percent.captured(1).toInt() / 10 : -1;
        QVERIFY2(tenth > lastTenth, qPrintable(toldProgress.join(" | ")));
        lastTenth = tenth;
    }
}

void SaveHandlersTest::nothingStartsAnotherTransferDuringASave() {
    const std::string part(100000, 's');
    // The second half is sent once the nested requests have been made.
    std::promise<void> nestedReturned;
    TestHttpServer server([&](const testing::RecordedRequest& request) {
        if (request.target != "/source.mp3") return ServeSlots(request);
        return Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\nConnection: close\r\n\r\n")
            .Then(part)
            .ThenWaitFor(nestedReturned.get_future().share())
            .Then(part);
    });
    Store(RecordFor(server.Url("")));
    state_->selectedBitrate = 3;
    Context().window.SetControlProperty(controls::kSaveSelectedButton, ControlProperty::Disabled,
                                        false);
    Context().window.AnswerNextMessageBox(kMessageBoxResultOk);  // the source button's question
    Context().window.AnswerNextMessageBox(kMessageBoxResultOk);  // an update notice, if shown
    auto* edit = window_->findChild<QLineEdit*>(QString::fromUtf8("编辑框1"));
    auto* saveSelected = window_->findChild<QPushButton*>(QString::fromUtf8("按钮1"));
    auto* checkUpdate = window_->findChild<QPushButton*>(QString::fromUtf8("按钮3"));
    QVERIFY(edit && saveSelected && checkUpdate);

    // At the first progress text, from inside the transfer's progress: a link change, the other
    // save button and the update button, each of which would start a transfer of its own or
    // wait with every event handled.
    bool nestedDone = false;
    std::size_t writesWhenNestedReturned = 0;
    SaveOutcome nestedSave;
    Context().window.SetWriteObserver(
        [&](std::string_view control, ControlProperty property, const PropertyValue& value) {
            if (!IsStatusWrite(control, property)) return;
            statusWrites_.push_back(std::get<Text>(value));
            if (nestedDone || !IsProgress(statusWrites_.back())) return;
            nestedDone = true;
            edit->setText(QString::fromUtf8("别的文字"));
            QTest::mouseClick(saveSelected, Qt::LeftButton);
            QTest::mouseClick(checkUpdate, Qt::LeftButton);
            nestedSave = SaveUrlToCurrentDirectory(Context(), server.Url("/64.mp3"), "64BT----");
            writesWhenNestedReturned = statusWrites_.size();
            nestedReturned.set_value();
        });

    OnSaveSourceClicked(Context());
    QVERIFY(nestedDone);
    // The nested requests wrote nothing and asked for nothing...
    QCOMPARE(writesWhenNestedReturned, std::size_t{1});
    QVERIFY(!nestedSave.saved);
    QCOMPARE(nestedSave.failureText, G("下载失败！~呜呜呜正在下载中"));
    const auto requests = server.Requests();
    QCOMPARE(requests.size(), std::size_t{1});
    QCOMPARE(requests[0].target, std::string("/source.mp3"));
    QCOMPARE(Context().window.AnsweredMessageBoxes().size(), std::size_t{1});
    const std::string name = std::string(kStamp) + ".MP3";
    QCOMPARE(Entries(directory_->path()), std::set<std::string>{name});
    QCOMPARE(ReadFile(Saved(name.c_str())), part + part);

    // ...and the link change is checked once the save is over.
    QTRY_COMPARE(StatusTexts(), (std::vector<Text>{Text("UPZanfey"), G("网址输入中等待解析QAQ"),
                                                   G("解析完毕QWQ"), G("输入错误！~呜呜呜")}));
    QCOMPARE(server.RequestCount(), std::size_t{1});
}

// A server that sends a little and then trickles, never finishing within the test.
Reply Trickle() {
    Reply reply =
        Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\nConnection: close\r\n\r\n" +
                   std::string(20000, 't'));
    for (int i = 0; i < 600; ++i) reply.ThenPause(std::chrono::milliseconds(100)).Then("t");
    return reply;
}

void SaveHandlersTest::escapeOrCloseCancelsASave_data() {
    QTest::addColumn<bool>("sourceButton");
    QTest::addColumn<int>("way");  // 0 Escape, 1 the close button, or a close key
    QTest::newRow("Escape during 按钮1") << false << 0;
    QTest::newRow("Escape during 按钮2") << true << 0;
    QTest::newRow("closing during 按钮1") << false << 1;
    QTest::newRow("closing during 按钮2") << true << 1;
    QTest::newRow("Ctrl+Q during 按钮1") << false << int(Qt::Key_Q);
    QTest::newRow("Ctrl+W during 按钮2") << true << int(Qt::Key_W);
}

void SaveHandlersTest::escapeOrCloseCancelsASave() {
    QFETCH(bool, sourceButton);
    QFETCH(int, way);
    const bool close = way != 0;
    TestHttpServer server([](const testing::RecordedRequest&) { return Trickle(); });
    Store(RecordFor(server.Url("")));
    state_->selectedBitrate = 1;
    Context().window.AnswerNextMessageBox(kMessageBoxResultOk);
    auto* saveSelected = window_->findChild<QPushButton*>(QString::fromUtf8("按钮1"));
    QVERIFY(saveSelected);

    // Once bytes have arrived, while the server trickles: a click that must be held back, then
    // the way out.
    bool asked = false;
    Context().window.SetWriteObserver(
        [&](std::string_view control, ControlProperty property, const PropertyValue& value) {
            if (!IsStatusWrite(control, property)) return;
            statusWrites_.push_back(std::get<Text>(value));
            const Text& text = statusWrites_.back();
            if (asked || !IsProgress(text) || text.rfind(G("已下载 0 B"), 0) == 0) return;
            asked = true;
            QTimer::singleShot(0, window_.get(), [&] {
                QTest::mouseClick(saveSelected, Qt::LeftButton);
                if (way == 0) {
                    QTest::keyClick(window_.get(), Qt::Key_Escape);
                } else if (way == 1) {
                    window_->close();
                } else {
                    QTest::keyClick(saveSelected, static_cast<Qt::Key>(way), Qt::ControlModifier);
                }
            });
        });

    if (sourceButton) {
        OnSaveSourceClicked(Context());
    } else {
        OnSaveSelectedClicked(Context());
    }

    QVERIFY(asked);
    // The handler came back although the server is still sending: nothing on disk, one
    // connection (the held-back click started no save), and the label says so.
    QCOMPARE(Entries(directory_->path()), std::set<std::string>{});
    QCOMPARE(server.ConnectionCount(), std::size_t{1});
    QCOMPARE(statusWrites_.back(), G("下载已取消"));
    QCOMPARE(Colour(), std::to_string(kOrange));
    if (close) {
        // The close waited for the transfer to end and then went ahead.
        QTRY_VERIFY(!window_->isVisible());
    } else {
        QVERIFY(window_->isVisible());
        QCoreApplication::processEvents();
        QVERIFY(window_->isVisible());
    }
}

// Fewer bytes than the low-speed limit in its time end a save with the time-out's reason.
void SaveHandlersTest::tooSlowSaveFails() {
    AppConfig config = OfflineTestConfig();
    config.bounds.saveLowSpeed = {.bytes = 1024, .time = std::chrono::milliseconds(1000)};
    OpenWindow(config);
    TestHttpServer server([](const testing::RecordedRequest&) { return Trickle(); });
    Store(RecordFor(server.Url("")));
    state_->selectedBitrate = 3;

    OnSaveSelectedClicked(Context());

    QCOMPARE(Entries(directory_->path()), std::set<std::string>{});
    // A time-out is retried three times, each as slow, then given up.
    QCOMPARE(retryWaits_.size(), std::size_t{3});
    QCOMPARE(StatusTexts(), (std::vector<Text>{G("下载开始请不要关闭程序！~丫丫丫"),
                                               G("下载失败！~呜呜呜服务器超时")}));
}

// A save follows a redirect only to the site's hosts: the static host itself (a relative
// Location) or the API host on its port. Another port of the same machine gets no request, and
// the label says why nothing was saved.
void SaveHandlersTest::redirectsStayOnTheSite_data() {
    QTest::addColumn<int>("target");  // 0 another port, 1 relative, 2 the API host
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("another port of the machine") << 0 << QByteArray();
    QTest::newRow("relative, on the static host") << 1 << QByteArray("audio of /moved/32.mp3");
    QTest::newRow("the API host on its port") << 2 << QByteArray("api audio");
}

void SaveHandlersTest::redirectsStayOnTheSite() {
    QFETCH(int, target);
    QFETCH(QByteArray, saved);
    TestHttpServer elsewhere([](const auto&) { return Reply::Http(200, "OK", "not the site"); });
    TestHttpServer api([](const auto&) { return Reply::Http(200, "OK", "api audio"); });
    const std::string locations[] = {elsewhere.Url("/32.mp3"), "/moved/32.mp3", api.Url("/32.mp3")};
    const std::string location = locations[target];
    TestHttpServer files([&location](const testing::RecordedRequest& request) {
        if (request.target != "/32.mp3") return ServeSlots(request);
        return Reply::Http(302, "Found", "moved", {{"Location", location}});
    });
    AppConfig config = OfflineTestConfig();
    config.staticHost = files.HostPort();
    config.apiHost = api.HostPort();
    OpenWindow(config);
    Store(RecordFor(files.Url("")));
    state_->selectedBitrate = 1;

    OnSaveSelectedClicked(Context());

    QCOMPARE(elsewhere.RequestCount(), std::size_t{0});
    const std::string name = std::string("32BT----") + kStamp + ".MP3";
    if (saved.isEmpty()) {
        QCOMPARE(Entries(directory_->path()), std::set<std::string>{});
        QCOMPARE(files.RequestCount(), std::size_t{1});  // and not tried again
        // The label says why; the tooltip names the refused address.
        QCOMPARE(StatusTexts(), (std::vector<Text>{G("下载开始请不要关闭程序！~丫丫丫"),
                                                   G("下载失败！~呜呜呜跳转到站外地址")}));
        const std::string toolTip = TextToUtf8(
            Context().window.GetControlProperty(controls::kStatusLabel, ControlProperty::ToolTip));
        QVERIFY2(toolTip.find(location) != std::string::npos, toolTip.c_str());
        QCOMPARE(Colour(), std::to_string(kOrange));
        return;
    }
    QCOMPARE(Entries(directory_->path()), std::set<std::string>{name});
    QCOMPARE(QByteArray::fromStdString(ReadFile(Saved(name.c_str()))), saved);
    QCOMPARE(StatusTexts().back(), G("下载完成谢谢使用！~呜呜呜"));
}

// Every text 透明标签1 can show, whole: in its own font where that fits, else in a smaller size
// of it. Measured as the label wraps it, and drawn to see that no line falls below it.
void SaveHandlersTest::statusTextsFitTheLabel_data() {
    QTest::addColumn<QString>("text");
    const auto row = [](const char* name, const Text& text) {
        QTest::newRow(name) << QString::fromStdString(TextToUtf8(text));
    };
    const char* fixed[] = {"UPZanfey",
                           // the link check
                           "网址输入中等待解析QAQ", "解析完毕QWQ", "输入错误！~呜呜呜",
                           "输入正确~~~嘿嘿嘿",
                           // the saves
                           "请选择码率！~呜呜呜", "下载开始请不要关闭程序！~丫丫丫",
                           "当前下载为32版本！", "当前下载为64版本！", "当前下载为128版本！",
                           "下载完成谢谢使用！~呜呜呜", "该码率不可用！~呜呜呜", "下载已取消",
                           "下载失败！~呜呜呜正在下载中", "下载失败！~呜呜呜目录不可读"};
    for (const char* text : fixed) {
        row(text, G(text));
    }
    using http::ErrorCode;
    struct Failure {
        const char* name;
        ErrorCode code;
        int status;
        int systemError;
    };
    const Failure failures[] = {
        {"HTTP 404", ErrorCode::BadStatus, 404, 0},
        {"HTTP 503", ErrorCode::BadStatus, 503, 0},
        {"empty body", ErrorCode::EmptyBody, 200, 0},
        {"cut", ErrorCode::BodyIncomplete, 200, 0},
        {"reset", ErrorCode::ReceiveFailed, 200, 0},
        {"send", ErrorCode::SendFailed, 0, 0},
        {"resolve", ErrorCode::ResolveFailed, 0, 0},
        {"refused", ErrorCode::ConnectFailed, 0, 0},
        {"tls", ErrorCode::TlsFailed, 0, 0},
        {"timeout", ErrorCode::Timeout, 0, 0},
        {"url", ErrorCode::InvalidUrl, 0, 0},
        {"redirects", ErrorCode::TooManyRedirects, 0, 0},
        {"off-site redirect", ErrorCode::RedirectTargetRefused, 0, 0},
        {"cancel", ErrorCode::Aborted, 0, 0},
        {"internal", ErrorCode::Internal, 0, 0},
        {"proxy not found", ErrorCode::ProxyResolveFailed, 0, 0},
        {"proxy refused", ErrorCode::ProxyConnectFailed, 0, 0},
        {"proxy asks for a password", ErrorCode::ProxyAuthRequired, 0, 0},
        {"disk full", ErrorCode::FileFailed, 0, ENOSPC},
        {"quota", ErrorCode::FileFailed, 0, EDQUOT},
        {"no permission", ErrorCode::FileFailed, 0, EACCES},
        {"read-only", ErrorCode::FileFailed, 0, EROFS},
        {"no directory", ErrorCode::FileFailed, 0, ENOENT},
        {"too big", ErrorCode::FileFailed, 0, EFBIG},
        {"long name", ErrorCode::FileFailed, 0, ENAMETOOLONG},
        {"other file error", ErrorCode::FileFailed, 0, EIO},
    };
    for (const Failure& failure : failures) {
        http::FileDownloadResult result;
        result.error = {failure.code, "detail"};
        result.transfer.status = failure.status;
        result.systemError = failure.systemError;
        row(failure.name, SaveFailureText(result));
    }
    // Progress from its first text to its widest: four digits in every number, the whole
    // percentage, and a retry.
    struct Progress {
        const char* name;
        std::uint64_t received;
        std::optional<std::uint64_t> total;
        double speed;
        int retry;
    };
    const std::uint64_t mb = 1024 * 1024;
    const std::uint64_t widestMb = 1023 * mb + 9 * mb / 10 + 1;  // "1023.9 MB"
    const std::uint64_t widestGb = widestMb * 1024;
    const Progress progress[] = {
        {"progress at its start", 0, {}, 0, 0},
        {"progress of an unknown size", widestMb, {}, 1023.9 * 1024, 0},
        {"progress at its widest", widestMb, widestMb, double(widestMb), 0},
        {"progress at its widest, in GB", widestGb, widestGb, double(widestGb), 0},
        {"progress at its widest, retried", widestMb, widestMb, double(widestMb), 3},
        {"progress of an unknown size, retried", widestMb, {}, double(widestMb), 3},
    };
    for (const Progress& p : progress) {
        http::DownloadProgress state;
        state.received = p.received;
        state.total = p.total;
        state.bytesPerSecond = p.speed;
        state.retry = p.retry;
        state.retryLimit = 3;
        row(p.name, DownloadProgressText(state));
    }
}

void SaveHandlersTest::statusTextsFitTheLabel() {
    QFETCH(QString, text);
    auto* label = window_->findChild<QLabel*>(QString::fromUtf8("透明标签1"));
    QVERIFY(label != nullptr);
    QVERIFY(label->wordWrap());
    const QFont form = label->font();  // as the window made it: "UPZanfey" fits
    QCOMPARE(form.pixelSize(), 32);

    Context().window.SetControlProperty(controls::kStatusLabel, ControlProperty::Text,
                                        Utf8ToText(text.toStdString()));
    QCOMPARE(label->text(), text);  // the words stay the same

    const QFont shown = label->font();
    QCOMPARE(shown.family(), form.family());
    QVERIFY(shown.bold());
    const QRect room = label->contentsRect();
    const auto needed = [&](const QFont& font) {
        return QFontMetrics(font).boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                               Qt::TextWordWrap | int(label->alignment()), text);
    };
    const auto fits = [&](const QFont& font) {
        const QRect rect = needed(font);
        return rect.width() <= room.width() && rect.height() <= room.height();
    };
    QVERIFY2(fits(shown), qPrintable(QString("%1 px needs %2x%3 of %4x%5")
                                         .arg(shown.pixelSize())
                                         .arg(needed(shown).width())
                                         .arg(needed(shown).height())
                                         .arg(room.width())
                                         .arg(room.height())));
    // Smaller only where the label's own size does not fit.
    QCOMPARE(shown.pixelSize() == 32, fits(form));

    // Drawn as the screen draws it, into a label three times as tall: nothing below its height.
    const QRect geometry = label->geometry();
    label->resize(geometry.width(), geometry.height() * 3);
    const qreal ratio = window_->devicePixelRatioF();
    QImage ink((QSizeF(label->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    ink.setDevicePixelRatio(ratio);
    ink.fill(Qt::transparent);
    label->render(&ink, {}, {}, QWidget::DrawChildren);
    label->setGeometry(geometry);
    int lowest = -1;
    for (int y = 0; y < ink.height(); ++y) {
        for (int x = 0; x < ink.width(); ++x) {
            if (qAlpha(ink.pixel(x, y)) > 0) {
                lowest = y;
                break;
            }
        }
    }
    QVERIFY2(lowest >= 0, "nothing was drawn");
    QVERIFY2(
        lowest < geometry.height() * ratio,
        qPrintable(QString("ink down to row %1 of %2").arg(lowest).arg(geometry.height() * ratio)));
}

void SaveHandlersTest::saveTellsWhereTheFileWent_data() {
    QTest::addColumn<bool>("sourceButton");
    QTest::addColumn<bool>("background");  // the window is not the active one as the save ends
    QTest::newRow("按钮1 in front") << false << false;
    QTest::newRow("按钮1 in the background") << false << true;
    QTest::newRow("按钮2 in front") << true << false;
    QTest::newRow("按钮2 in the background") << true << true;
}

void SaveHandlersTest::saveTellsWhereTheFileWent() {
    QFETCH(bool, sourceButton);
    QFETCH(bool, background);
    testing::BusRecord& bus = desktopBus_;
    window_ =
        std::make_unique<MainWindow>(OfflineTestConfig(), *state_, testing::RecordingShell(bus));
    window_->Context().window.UseEventClock(&*waits_);
    Context().dateTime = clock_;
    window_->show();
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QWidget other;
    if (background) {
        other.show();
        other.activateWindow();
        QTRY_VERIFY(!window_->isActiveWindow());
    }
    TestHttpServer server([](const testing::RecordedRequest& request) {
        if (request.target == "/404.mp3") return Reply::Http(404, "Not Found", "");
        return ServeSlots(request);
    });
    Store(RecordFor(server.Url("")));
    state_->selectedBitrate = 2;
    Context().window.AnswerNextMessageBox(kMessageBoxResultOk);

    if (sourceButton) {
        OnSaveSourceClicked(Context());
    } else {
        OnSaveSelectedClicked(Context());
    }

    const std::string name =
        (sourceButton ? std::string() : std::string("64BT----")) + kStamp + ".MP3";
    const fs::path file = directory_->path() / name;
    QCOMPARE(ReadFile(file),
             std::string(sourceButton ? "audio of /source.mp3" : "audio of /64.mp3"));
    // The tooltip names the file by its whole path, and assistive technology reads it too.
    auto* label = window_->findChild<QLabel*>(QString::fromUtf8("透明标签1"));
    const QString path = QString::fromStdString(file.string());
    QVERIFY2(label->toolTip().contains(path), qPrintable(label->toolTip()));
    QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Description),
             label->toolTip());

    // A notice outside the window only when the window was not in front.
    const auto notices = bus.CallsOf("Notify");
    QCOMPARE(notices.size(), std::size_t{background ? 1u : 0u});
    if (background) {
        QCOMPARE(notices[0].arguments.value(4).toString(), QString::fromStdString(name));
        QCOMPARE(notices[0].arguments.value(5).toStringList(),
                 (QStringList{"open-folder", QString::fromUtf8("打开文件夹")}));
        bus.Answer(QVariantList{QVariant::fromValue(uint{7})});
        QVERIFY(bus.Emit("org.freedesktop.Notifications", "ActionInvoked",
                         {QVariant::fromValue(uint{7}), QString("open-folder")}));
        QCOMPARE(bus.CallsOf("ShowItems").size(), std::size_t{1});
        bus.Answer(QVariantList{});
    }

    // A click on the label shows the file in its folder; where no file manager answers, the
    // folder opens.
    const std::size_t shownBefore = bus.CallsOf("ShowItems").size();
    QTest::mouseClick(label, Qt::LeftButton);
    const auto shown = bus.CallsOf("ShowItems");
    QCOMPARE(shown.size(), shownBefore + 1);
    QCOMPARE(QUrl(shown.back().arguments.value(0).toStringList().value(0)).toLocalFile(), path);
    bus.Answer(std::nullopt);
    QCOMPARE(bus.openedUrls, std::vector<QUrl>{QUrl::fromLocalFile(
                                 QString::fromStdString(directory_->path().string()))});

    // A later save that fails names no file: the click then opens nothing.
    SoundRecord failing = RecordFor(server.Url(""));
    failing.urls[Slot::Kbps64] = server.Url("/404.mp3");
    Store(failing);
    OnSaveSelectedClicked(Context());
    QCOMPARE(StatusLabelText(), G("下载失败！~呜呜呜HTTP 404"));
    QVERIFY2(label->toolTip().startsWith(QString::fromUtf8("保存到文件夹：")),
             qPrintable(label->toolTip()));
    QTest::mouseClick(label, Qt::LeftButton);
    QCOMPARE(bus.CallsOf("ShowItems").size(), shownBefore + 1);
}

// The save's texts that are pure functions of their input, called directly: no window opens.
class SaveTextsTest : public QObject {
    Q_OBJECT

  private slots:
    void progressText_data();
    void progressText();
    void progressAnnouncements_data();
    void progressAnnouncements();
};

void SaveTextsTest::progressText_data() {
    QTest::addColumn<qulonglong>("received");
    QTest::addColumn<qlonglong>("total");  // -1: not announced
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing yet") << 0ull << -1ll << 0.0 << QString::fromUtf8("已下载 0 B 0 B/s");
    QTest::newRow("size unknown") << 1536ull << -1ll << 2048.0
                                  << QString::fromUtf8("已下载 1.5 KB 2.0 KB/s");
    QTest::newRow("size known") << 1536ull << 3072ll << 1023.0
                                << QString::fromUtf8("已下载 1.5 KB / 3.0 KB (50%) 1023 B/s");
    QTest::newRow("announced empty")
        << 10ull << 0ll << 0.0 << QString::fromUtf8("已下载 10 B 0 B/s");
    QTest::newRow("more than announced")
        << 4096ull << 2048ll << 0.0 << QString::fromUtf8("已下载 4.0 KB / 2.0 KB (100%) 0 B/s");
    QTest::newRow("gigabytes") << 5368709120ull << 10737418240ll << 104857600.0
                               << QString::fromUtf8("已下载 5.0 GB / 10.0 GB (50%) 100.0 MB/s");
}

void SaveTextsTest::progressText() {
    QFETCH(qulonglong, received);
    QFETCH(qlonglong, total);
    QFETCH(double, speed);
    QFETCH(QString, text);
    http::DownloadProgress progress;
    progress.received = received;
    if (total >= 0) progress.total = static_cast<std::uint64_t>(total);
    progress.bytesPerSecond = speed;
    QCOMPARE(DownloadProgressText(progress), Utf8ToText(text.toStdString()));
}

void SaveTextsTest::progressAnnouncements_data() {
    // Each step: received, total (-1 unknown), retry; and whether it is told.
    QTest::addColumn<QList<QList<qlonglong>>>("steps");
    QTest::addColumn<QList<bool>>("told");
    using Steps = QList<QList<qlonglong>>;
    QTest::newRow("the first, then once per tenth")
        << Steps{{0, 1000, 0},   {50, 1000, 0},  {99, 1000, 0},  {100, 1000, 0},
                 {150, 1000, 0}, {350, 1000, 0}, {390, 1000, 0}, {1000, 1000, 0}}
        << QList<bool>{true, false, false, true, false, true, false, true};
    QTest::newRow("a jump over tenths is told once")
        << Steps{{0, 1000, 0}, {990, 1000, 0}, {995, 1000, 0}} << QList<bool>{true, true, false};
    QTest::newRow("an unknown size: the first only")
        << Steps{{0, -1, 0}, {5000, -1, 0}, {9000000, -1, 0}} << QList<bool>{true, false, false};
    QTest::newRow("a retry is told and counts its tenths afresh")
        << Steps{{0, 1000, 0},   {600, 1000, 0}, {0, 1000, 1}, {100, 1000, 1},
                 {500, 1000, 1}, {550, 1000, 1}, {0, 1000, 2}}
        << QList<bool>{true, true, true, true, true, false, true};
    QTest::newRow("more than announced stays at the last tenth")
        << Steps{{0, 1000, 0}, {1000, 1000, 0}, {2000, 1000, 0}} << QList<bool>{true, true, false};
}

void SaveTextsTest::progressAnnouncements() {
    QFETCH(QList<QList<qlonglong>>, steps);
    QFETCH(QList<bool>, told);
    ProgressAnnouncements announcements;
    QList<bool> seen;
    for (const QList<qlonglong>& step : steps) {
        http::DownloadProgress progress;
        progress.received = static_cast<std::uint64_t>(step[0]);
        if (step[1] >= 0) progress.total = static_cast<std::uint64_t>(step[1]);
        progress.retry = static_cast<int>(step[2]);
        seen << announcements.ShouldAnnounce(progress);
    }
    QCOMPARE(seen, told);
}

// Whether argument names one of test's functions ("name" or "name:data tag").
bool NamesAFunctionOf(const QObject& test, const QString& argument) {
    return test.metaObject()->indexOfMethod((argument.section(':', 0, 0) + "()").toLatin1()) >= 0;
}

// QTEST_MAIN for the two classes: the pure texts first, then the handlers, each on a window of its
// own. Test functions named on the command line go to the class that has them; a class none of
// them names does not run.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QTEST_SET_MAIN_SOURCE_PATH
    QStringList given;  // what QApplication left of the command line
    for (int i = 0; i < argc; ++i) given << QString::fromLocal8Bit(argv[i]);
    SaveTextsTest texts;
    SaveHandlersTest handlers;
    const auto namesAFunction = [&](const QString& argument) {
        return NamesAFunctionOf(texts, argument) || NamesAFunctionOf(handlers, argument);
    };
    const bool functionsNamed = std::any_of(given.begin() + 1, given.end(), namesAFunction);
    int failed = 0;
    for (QObject* test : std::initializer_list<QObject*>{&texts, &handlers}) {
        QStringList arguments{given.first()};
        bool named = false;
        for (const QString& argument : given.mid(1)) {
            if (!namesAFunction(argument)) {
                arguments << argument;
            } else if (NamesAFunctionOf(*test, argument)) {
                arguments << argument;
                named = true;
            }
        }
        if (!functionsNamed || named) failed += QTest::qExec(test, arguments);
    }
    return failed != 0 ? 1 : 0;
}

#include "SaveHandlersTest.moc"
