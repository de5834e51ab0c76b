// The link check and the sound lookup in the real window, against a loopback service.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QtTest>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/AppConfig.h"
#include "app/window/Controls.h"
#include "app/window/SharedState.h"
#include "app/window/view/posix/MainWindow.h"
#include "platform/http/HttpGlobal.h"
#include "tests/app/window/TestConfig.h"
#include "tests/app/window/TestEventClock.h"
#include "tests/platform/http/TestServer.h"
#include "text/CodePage.h"

using namespace qubrelo;
using qubrelo::testing::RecordedRequest;
using qubrelo::testing::Reply;
using qubrelo::testing::TestHttpServer;

namespace {

// Turns a UTF-8 literal into a QString, so the Chinese texts the window writes can be compared as
// they are written here.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }
// Builds the QString from the view's data and size, because a string_view need not end in a null
// byte.
QString Name(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}
// Goes through TextToUtf8 first, so stored Text compares against UTF-8 expectations whatever its
// stored bytes are.
QString FromText(const Text& text) { return QString::fromStdString(TextToUtf8(text)); }

// The prefix of every lookup request's target; SoundIdOf and linkCheck read the id that follows
// it.
constexpr char kQueryPath[] = "/sound/getsound?soundid=";

// A reply with all four members under info.sound; replyShown expects every slot to be available
// (TTTT) with these paths after the static host.
const char kAllFour[] =
    R"({"code":0,"info":{"sound":{"soundurl":"src/a.mp3","soundurl_32":"32/a.mp3",)"
    R"("soundurl_64":"64/a.mp3","soundurl_128":"128/a.mp3"}}})";
// Replies with a single member under info. The burst test uses the 64 one;
// newerLookupReplacesTheRunningOne uses the 128 one for the slow id and the 32 one for the fast
// id.
const char kOnly64[] = R"({"info":{"soundurl_64":"64/b.mp3"}})";
const char kOnly128[] = R"({"info":{"soundurl_128":"128/c.mp3"}})";
const char kOnly32[] = R"({"info":{"soundurl_32":"32/d.mp3"}})";

// One write the window carried out, as the handlers asked for it.
struct Write {
    // Taken from the harness's TestEventClock at the moment the observer sees the write, so
    // differences between writes measure the link check's waits.
    std::int64_t at;  // ms on the harness's clock
    QString control;
    ControlProperty property;
    QString text;  // Text values
    // Set only when the written value is a bool. replyShown prints true as "off" and false as
    // "on", because the property is Disabled.
    std::optional<bool> disabled;
};

// A window pointed at a loopback service, with every control write recorded. Destroyed in the
// order the program uses: window (workers joined), state, then the server.
class Harness {
  public:
    explicit Harness(qubrelo::testing::Handler handler, std::optional<std::string> apiHost = {},
                     TransferBounds bounds = {}) {
        server_ = std::make_unique<TestHttpServer>(std::move(handler));
        AppConfig config = OfflineTestConfig();
        config.apiHost = apiHost ? *apiHost : server_->HostPort();
        config.staticHost = "static.test:8081";
        config.updateHost = server_->HostPort();
        config.bounds = bounds;
        state_ = CreateSharedState();
        window_ = std::make_unique<MainWindow>(config, *state_);
        // Points the window's waits at clock_, so the link check's second passes without real
        // time.
        window_->Context().window.UseEventClock(&clock_);
        // Records every control write in the order the window makes it. The std::get_if checks
        // fill text only for Text values and disabled only for bool values.
        window_->Context().window.SetWriteObserver(
            [this](std::string_view control, ControlProperty property, const PropertyValue& value) {
                Write write{clock_.NowMs(), Name(control), property, {}, {}};
                if (const Text* text = std::get_if<Text>(&value)) {
                    write.text = FromText(*text);
                }
                if (const bool* disabled = std::get_if<bool>(&value)) {
                    write.disabled = *disabled;
                }
                // The |= makes a single write from another thread stay visible to
                // writesOffWindowThread for the rest of the test.
                offWindowThread_ |= QThread::currentThread() != window_->thread();
                writes_.push_back(write);
            });
        window_->show();
    }
    // The resets give the order explicitly. ReleaseSharedState receives the pointer itself, and
    // MainWindowTest checks that this leaves it null, so the later implicit member destruction has
    // nothing left to free. clock_ is declared first, so it outlives the window that points at it.
    ~Harness() {
        window_.reset();
        ReleaseSharedState(state_);
        server_.reset();
    }

    MainWindow& window() { return *window_; }
    SharedState& state() { return *state_; }
    TestHttpServer& server() { return *server_; }
    qubrelo::testing::TestEventClock& clock() { return clock_; }
    const std::vector<Write>& writes() const { return writes_; }
    bool writesOffWindowThread() const { return offWindowThread_; }

    // Finds the window's child by object name; the result is null when no child of type W has that
    // name.
    template <typename W = QWidget>
    W* Control(std::string_view name) {
        return window_->findChild<W*>(Name(name));
    }
    // Types the link in one change: the link check runs now and returns after its wait.
    void Paste(const QString& link) { Control<QLineEdit>(controls::kLinkEdit)->setText(link); }
    // Turns stored Text back into UTF-8, so linkCheck's code-page rows reach the edit box as
    // Unicode.
    void PasteText(const Text& link) { Paste(FromText(link)); }

    // Waits for every lookup to end and for the writes it queued to be carried out.
    bool WaitForLookups() {
        // Polls for up to 20 seconds; a false result lets each caller fail through QVERIFY instead
        // of asserting on a half-finished lookup.
        if (!QTest::qWaitFor([&] { return window_->Context().workers.RunningWorkers() == 0; },
                             20000)) {
            return false;
        }
        // A worker can finish while its queued writes are still waiting in the event queue; one
        // pass runs them before the caller asserts.
        QCoreApplication::processEvents();
        return true;
    }

    // Keeps the recorded order, so callers can index writes (status[0], status[7]) by when they
    // happened.
    std::vector<Write> WritesTo(std::string_view control) const {
        std::vector<Write> result;
        for (const Write& write : writes_) {
            if (write.control == Name(control)) {
                result.push_back(write);
            }
        }
        return result;
    }
    // Only Text writes to the status label count; Disabled or Description writes to it are
    // skipped.
    QStringList StatusTexts() const {
        QStringList texts;
        for (const Write& write : WritesTo(controls::kStatusLabel)) {
            if (write.property == ControlProperty::Text) {
                texts << write.text;
            }
        }
        return texts;
    }
    // Returns an empty string when the name finds no widget or the widget is not a QLabel, since
    // qobject_cast of a null pointer is null.
    QString LabelText(std::string_view control) {
        QWidget* widget = Control(control);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            return label->text();
        }
        return {};
    }
    // Reads the widget's current state rather than the recorded writes.
    bool Enabled(std::string_view control) { return Control(control)->isEnabled(); }

  private:
    // The link check's wait passes on it, at once.
    qubrelo::testing::TestEventClock clock_;
    std::unique_ptr<TestHttpServer> server_;
    std::unique_ptr<SharedState> state_;
    std::unique_ptr<MainWindow> window_;
    std::vector<Write> writes_;  // window thread only
    bool offWindowThread_ = false;
};

// Every reply the handlers build as JSON is a 200 with the body unchanged.
Reply Json(const std::string& body) { return Reply::Http(200, "OK", body); }

// The body moves into the handler, so the handler owns it for as long as the server keeps it.
qubrelo::testing::Handler Always(std::string body) {
    return [body = std::move(body)](const RecordedRequest&) { return Json(body); };
}

// Worked example: for "/sound/getsound?soundid=333" the prefix starts at 0, and sizeof minus one
// is the prefix length (24) without its null byte, so the result is "333". A target without the
// prefix, such as "/moved", gives "<other>".
std::string SoundIdOf(const RecordedRequest& request) {
    const std::string::size_type at = request.target.find(kQueryPath);
    return at == std::string::npos ? "<other>" : request.target.substr(at + sizeof kQueryPath - 1);
}

// The five controls a lookup disables first, in the order replyShown expects its first writes.
const std::string_view kChoiceControls[] = {controls::kRadio32, controls::kRadio64,
                                            controls::kRadio128, controls::kSaveSelectedButton,
                                            controls::kSaveSourceButton};

}  // namespace

class LookupWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void linkCheck_data();
    void linkCheck();
    void burstOfChangesLooksUpTheFinalIdOncePerRun();
    void replyShown_data();
    void replyShown();
    void serviceUnreachable();
    void secondLookupWithout32KeepsChosenBitrate();
    void newerLookupReplacesTheRunningOne();
    void boundedLookupFails_data();
    void boundedLookupFails();
    void lookupRedirectsStayOnTheSite_data();
    void lookupRedirectsStayOnTheSite();
    void closingDuringLookupStopsAndJoinsIt();

  private:
    // Held for the test object's lifetime, so it brackets the HTTP use of every slot.
    http::HttpGlobalInit http_;
};

void LookupWindowTest::linkCheck_data() {
    // The link column stores the link as Utf8ToText gives it, and PasteText turns it back into
    // Unicode for the edit box.
    QTest::addColumn<QByteArray>("link");  // GBK
    QTest::addColumn<bool>("domainFound");
    QTest::addColumn<bool>("lookup");
    QTest::addColumn<QByteArray>("soundId");  // GBK, as stored
    QTest::addColumn<QString>("sentId");      // as it appears in the request

    // Converts the link and the expected id from UTF-8 to the stored form, so rows can be written
    // as UTF-8 literals.
    const auto row = [](const char* name, const char* linkUtf8, bool domain, bool lookup,
                        const char* idUtf8, const char* sent) {
        QTest::newRow(name) << QByteArray::fromStdString(Utf8ToText(linkUtf8)) << domain << lookup
                            << QByteArray::fromStdString(Utf8ToText(idUtf8)) << U(sent);
    };
    row("no domain, no marker", "hello there", false, false, "", "");
    row("empty text", "", false, false, "", "");
    // The domain is matched without regard to case, while the next two rows show that a marker
    // with any capital is not found.
    row("domain in capitals", "HTTPS://WWW.SITE.EXAMPLE/sound/1", true, false, "", "");
    row("marker in capitals", "https://www.site.example/sound/player?#ID=5", true, false, "", "");
    row("marker with one capital", "https://www.site.example/sound/player?#iD=5", true, false, "",
        "");
    // The id comes from the "#id=" marker, not from the earlier "?id=9".
    row("id of digits", "https://www.site.example/sound/player?id=9#id=12345", true, true, "12345",
        "12345");
    // A marker without "=" still starts a lookup; the id is empty.
    row("marker without =", "https://www.site.example/sound/player#id", true, true, "", "");
    // The id is what follows the last "=": "x=778" gives "778".
    row("several =", "https://www.site.example/?a=1&b=2#id=x=778", true, true, "778", "778");
    // When "=" is the final byte, the id starts after the "=" before it and keeps the trailing
    // one; the request carries that "=" percent-encoded.
    row("= as the last byte", "https://www.site.example/#id=4=5=", true, true, "5=", "5%3D");
    // A marker without the domain still starts a lookup, while the status shows the wrong-input
    // text.
    row("marker without domain", "#id=42", false, true, "42", "42");
    // The space and the ampersand are percent-encoded in the request, so they cannot split the
    // query.
    row("id with space and ampersand", "https://www.site.example/#id=a b&c", true, true, "a b&c",
        "a%20b%26c");
    // The request carries the id's stored two-byte code-page bytes, each one percent-encoded.
    row("id with two-byte text", "https://www.site.example/#id=中文", true, true, "中文",
        "%D6%D0%CE%C4");
}

void LookupWindowTest::linkCheck() {
    QFETCH(QByteArray, link);
    QFETCH(bool, domainFound);
    QFETCH(bool, lookup);
    QFETCH(QByteArray, soundId);
    QFETCH(QString, sentId);

    // The reply body does not matter here; only the request and the status texts are checked.
    Harness harness(Always("{}"));
    harness.PasteText(link.toStdString());

    const std::vector<Write> status = harness.WritesTo(controls::kStatusLabel);
    // Three status texts in each case: the waiting text, the parsed text, then the right-input or
    // wrong-input text chosen by domainFound.
    QCOMPARE(harness.StatusTexts(),
             (QStringList{U("网址输入中等待解析QAQ"), U("解析完毕QWQ"),
                          domainFound ? U("输入正确~~~嘿嘿嘿") : U("输入错误！~呜呜呜")}));
    // The gap is measured on the test clock, so it proves the link check's one-second wait without
    // the test taking that long.
    QVERIFY2(status[1].at - status[0].at >= 1000,
             qPrintable(QString("waited %1 ms").arg(status[1].at - status[0].at)));

    // The worker is counted once the link check returns, and only when a marker was found.
    QCOMPARE(harness.window().Context().workers.StartedWorkers(), lookup ? 1 : 0);
    QVERIFY(harness.WaitForLookups());
    // Without a lookup, the server gets no request and the stored sound id stays empty.
    if (!lookup) {
        QCOMPARE(harness.server().RequestCount(), std::size_t{0});
        QCOMPARE(harness.state().soundId, Text());
        return;
    }
    // The stored id stays in its code-page form; it is not the percent-encoded form that was sent.
    QCOMPARE(QByteArray::fromStdString(harness.state().soundId), soundId);
    const std::vector<RecordedRequest> requests = harness.server().Requests();
    QCOMPARE(requests.size(), std::size_t{1});
    QCOMPARE(requests[0].method, std::string("GET"));
    QCOMPARE(QString::fromStdString(requests[0].target), U(kQueryPath) + sentId);
    // The lookup writes no status text.
    QCOMPARE(harness.StatusTexts().size(), 3);
    QVERIFY(!harness.writesOffWindowThread());
}

// Each nested paste replaces the edit text. All three runs end up reading the final link, so every
// request asks for 333.
void LookupWindowTest::burstOfChangesLooksUpTheFinalIdOncePerRun() {
    Harness harness(Always(kOnly64));
    const QString first = U("https://www.site.example/sound/player#id=111");
    const QString second = U("https://www.site.example/sound/player#id=222");
    const QString last = U("https://www.site.example/sound/player#id=333");
    // Two more changes inside the first run's wait: each runs the link check nested in it.
    harness.clock().At(100, [&] { harness.Paste(second); });
    harness.clock().At(300, [&] { harness.Paste(last); });
    // The outer run starts here, and during its wait the clock fires the callbacks set for 100 ms
    // and 300 ms.
    harness.Paste(first);
    QVERIFY(harness.WaitForLookups());

    const QString waiting = U("网址输入中等待解析QAQ");
    const QString parsed = U("解析完毕QWQ");
    const QString right = U("输入正确~~~嘿嘿嘿");
    // Three waiting texts come first, one per run as each begins. Then the runs end from the
    // innermost outward, each writing its parsed and right-input texts.
    QCOMPARE(harness.StatusTexts(),
             (QStringList{waiting, waiting, waiting, parsed, right, parsed, right, parsed, right}));
    // The outermost run went on only once its own second was up.
    const std::vector<Write> status = harness.WritesTo(controls::kStatusLabel);
    // status[7] is the outermost run's parsed text, and status[0] is its waiting text.
    QVERIFY(status[7].at - status[0].at >= 1000);
    // status[2] and status[3] are the innermost run's waiting and parsed texts.
    QVERIFY(status[3].at - status[2].at >= 1000);

    QCOMPARE(harness.state().soundId, Text("333"));
    QCOMPARE(harness.window().Context().workers.StartedWorkers(), 3);
    // Each run started a lookup and stopped the one before it, which may have been stopped
    // before it asked anything.
    const std::vector<RecordedRequest> requests = harness.server().Requests();
    // Between one and three requests arrive, depending on how many of the replaced lookups reached
    // the server before they were stopped.
    QVERIFY(!requests.empty() && requests.size() <= 3);
    for (const RecordedRequest& request : requests) {
        QCOMPARE(SoundIdOf(request), std::string("333"));
    }
    // The final lookup's kOnly64 reply marks the 64 label available.
    QCOMPARE(harness.LabelText(controls::kLabel64), U("真"));
}

void LookupWindowTest::replyShown_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("available");  // per slot source, 32, 64, 128: T or F
    QTest::addColumn<QStringList>("urls");

    // A missing member leaves the slot's URL as its bare base. The source slot's base ends in
    // /sound/, while the bitrate slots use the host's root.
    const QString s = "http://static.test:8081/sound/";
    const QString p = "http://static.test:8081/";
    QTest::newRow("all four members")
        << QByteArray(kAllFour) << U("TTTT")
        << QStringList{s + "src/a.mp3", p + "32/a.mp3", p + "64/a.mp3", p + "128/a.mp3"};
    QTest::newRow("only the 64 member")
        << QByteArray(kOnly64) << U("FFTF") << QStringList{s, p, p + "64/b.mp3", p};
    // A member name is found only as a key: "soundurl_128" as a value counts for nothing. The
    // escaped slash in "32\/e.mp3" is unescaped, and a top-level member counts even without info.
    QTest::newRow("128 named only inside another value")
        << QByteArray(R"({"title":"soundurl_128","soundurl_32":"32\/e.mp3"})") << U("FTFF")
        << QStringList{s, p + "32/e.mp3", p, p};
    // Text that is not JSON makes every slot unavailable, even though it contains a member name.
    QTest::newRow("not JSON") << QByteArray(R"(,"soundurl_32":"32/a.mp3",)") << U("FFFF")
                              << QStringList{s, p, p, p};
}

void LookupWindowTest::replyShown() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, available);
    QFETCH(QStringList, urls);

    Harness harness(Always(reply.toStdString()));
    // A bitrate chosen beforehand survives the lookup, as checked at the end.
    harness.state().selectedBitrate = 2;
    harness.Paste(U("https://www.site.example/sound/player?id=7#id=7"));
    QVERIFY(harness.WaitForLookups());

    const SoundRecord record = harness.state().CopySoundRecord();
    // The raw reply is stored byte for byte, whatever was parsed from it.
    QCOMPARE(harness.state().CopyLastSoundReply(), reply.toStdString());
    // kAllSlots runs source, 32, 64, 128, the same order as the available string and the urls
    // list.
    for (int i = 0; i < 4; ++i) {
        const Slot slot = kAllSlots[i];
        const bool yes = available[i] == 'T';
        QCOMPARE(FromText(record.availability[slot]), yes ? U("真") : U("假"));
        QCOMPARE(FromText(record.urls[slot]), urls[i]);
    }
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {controls::kLabel32, controls::kRadio32},
        {controls::kLabel64, controls::kRadio64},
        {controls::kLabel128, controls::kRadio128}};
    // Index i + 1 skips the source slot, which has no label or radio button.
    for (int i = 0; i < 3; ++i) {
        const bool yes = available[i + 1] == 'T';
        QCOMPARE(harness.LabelText(pairs[i].first), yes ? U("真") : U("假"));
        QCOMPARE(harness.Enabled(pairs[i].second), yes);
    }
    QVERIFY(harness.Enabled(controls::kSaveSelectedButton));
    QVERIFY(harness.Enabled(controls::kSaveSourceButton));
    QCOMPARE(harness.state().selectedBitrate, 2);

    // The lookup's writes, in the order it made them, all carried out on the window's thread.
    std::vector<Write> lookupWrites;
    for (const Write& write : harness.writes()) {
        if (write.control != Name(controls::kStatusLabel)) {
            lookupWrites.push_back(write);
        }
    }
    QStringList seen;
    for (const Write& write : lookupWrites) {
        const QString says = write.property == ControlProperty::Description ? " says " : " = ";
        seen << write.control +
                    (write.disabled ? (*write.disabled ? " off" : " on") : says + write.text);
    }
    // Expected order: all five choice controls disabled; each mark with its radio's description;
    // then, for each bitrate, the mark written again and the radio enabled if it is available, or
    // the radio disabled if not; both save buttons enabled last, even when nothing is available.
    QStringList expected;
    for (std::string_view control : kChoiceControls) {
        expected << Name(control) + " off";
    }
    // Each mark, and right after it the same in words for its radio button.
    for (int i = 0; i < 3; ++i) {
        const bool yes = available[i + 1] == 'T';
        expected << Name(pairs[i].first) + " = " + (yes ? U("真") : U("假"))
                 << Name(pairs[i].second) + " says " +
                        (yes ? U("该码率的文件存在，可以保存。") : U("该码率的文件不存在。"));
    }
    for (int i = 0; i < 3; ++i) {
        if (available[i + 1] == 'T') {
            expected << Name(pairs[i].first) + " = " + U("真") << Name(pairs[i].second) + " on";
        } else {
            expected << Name(pairs[i].second) + " off";
        }
    }
    expected << Name(controls::kSaveSelectedButton) + " on"
             << Name(controls::kSaveSourceButton) + " on";
    QCOMPARE(seen, expected);
    QVERIFY(!harness.writesOffWindowThread());
}

void LookupWindowTest::serviceUnreachable() {
    // A loopback port that FreeLoopbackPort reports as free, so nothing answers there and the
    // handler is never reached.
    const std::string closed = "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
    Harness harness(Always(kAllFour), closed);
    harness.Paste(U("https://www.site.example/#id=5"));
    QVERIFY(harness.WaitForLookups());
    for (std::string_view label : {controls::kLabel32, controls::kLabel64, controls::kLabel128}) {
        QCOMPARE(harness.LabelText(label), U("假"));
    }
    for (std::string_view radio : {controls::kRadio32, controls::kRadio64, controls::kRadio128}) {
        QVERIFY(!harness.Enabled(radio));
    }
    QVERIFY(harness.Enabled(controls::kSaveSelectedButton));
    QVERIFY(harness.Enabled(controls::kSaveSourceButton));
    // After a failed lookup the URLs hold only their bases, as for missing members.
    QCOMPARE(harness.state().CopyUrl(Slot::Source), Text("http://static.test:8081/sound/"));
    QCOMPARE(harness.state().CopyUrl(Slot::Kbps128), Text("http://static.test:8081/"));
    // No reply was received, so the stored reply stays empty.
    QCOMPARE(harness.state().CopyLastSoundReply(), Text());
    // The failed lookup writes no status text, so the link check's last text remains.
    QCOMPARE(harness.StatusTexts().last(), U("输入正确~~~嘿嘿嘿"));
}

void LookupWindowTest::secondLookupWithout32KeepsChosenBitrate() {
    Harness harness([](const RecordedRequest& request) {
        // Id 1 answers with all four members; every later id answers with only the 64 member.
        return Json(SoundIdOf(request) == "1" ? kAllFour : kOnly64);
    });
    harness.Paste(U("https://www.site.example/#id=1"));
    QVERIFY(harness.WaitForLookups());
    auto* radio32 = harness.Control<QRadioButton>(controls::kRadio32);
    QVERIFY(radio32->isEnabled());
    // The click lands near the left edge, on the radio's circle.
    QTest::mouseClick(radio32, Qt::LeftButton, {}, QPoint(6, radio32->height() / 2));
    QCOMPARE(harness.state().selectedBitrate, 1);

    harness.Paste(U("https://www.site.example/#id=2"));
    QVERIFY(harness.WaitForLookups());
    QVERIFY(!radio32->isEnabled());
    QCOMPARE(harness.LabelText(controls::kLabel32), U("假"));
    QVERIFY(harness.Enabled(controls::kRadio64));
    // The second lookup disables the 32 radio but keeps the bitrate already chosen.
    QCOMPARE(harness.state().selectedBitrate, 1);
    QCOMPARE(harness.state().CopySlot(Slot::Kbps32).availability, Utf8ToText("假"));
}

void LookupWindowTest::newerLookupReplacesTheRunningOne() {
    // The slow handler blocks until the promise is set. The shared_future is copyable, which lets
    // it be captured in the handler.
    std::promise<void> releaseSlow;
    std::shared_future<void> slowReleased = releaseSlow.get_future().share();
    Harness harness([slowReleased](const RecordedRequest& request) {
        if (SoundIdOf(request) == "slow") {
            // The 20-second cap frees the server's thread if the test fails before set_value.
            slowReleased.wait_for(std::chrono::seconds(20));
            return Json(kOnly128);
        }
        return Json(kOnly32);
    });
    harness.Paste(U("https://www.site.example/#id=slow"));
    // Waiting for the first request ensures the second paste replaces a lookup that is in the
    // middle of its fetch.
    QTRY_COMPARE(harness.server().RequestCount(), std::size_t{1});
    harness.Paste(U("https://www.site.example/#id=fast"));
    // The newer lookup stops the one it replaces, though its server still has not answered: both
    // workers end...
    QVERIFY(harness.WaitForLookups());
    QCOMPARE(harness.window().Context().workers.StartedWorkers(), 2);
    QCOMPARE(harness.LabelText(controls::kLabel32), U("真"));
    QVERIFY(harness.Enabled(controls::kRadio32));

    // ...and the newer one alone decided what is shown and stored.
    releaseSlow.set_value();
    QCOMPARE(harness.LabelText(controls::kLabel32), U("真"));
    QCOMPARE(harness.LabelText(controls::kLabel128), U("假"));
    QVERIFY(!harness.Enabled(controls::kRadio128));
    const SoundRecord record = harness.state().CopySoundRecord();
    QCOMPARE(record.availability[Slot::Kbps32], Utf8ToText("真"));
    QCOMPARE(record.availability[Slot::Kbps128], Utf8ToText("假"));
    QCOMPARE(harness.state().CopyLastSoundReply(), Text(kOnly32));
    QCOMPARE(harness.state().soundId, Text("fast"));
    QVERIFY(!harness.writesOffWindowThread());
}

// A reply that never ends or grows past its cap is a failed lookup: every slot "假", both save
// buttons enabled, as when the service cannot be reached.
void LookupWindowTest::boundedLookupFails_data() {
    // 0 is the reply that trickles; 1 is the oversized reply.
    QTest::addColumn<int>("replyKind");
    QTest::newRow("reply that trickles past the deadline") << 0;
    QTest::newRow("reply longer than the cap") << 1;
}

void LookupWindowTest::boundedLookupFails() {
    QFETCH(int, replyKind);
    // Both limits are well below what each reply needs: 800 ms against five seconds, and 4096
    // bytes against more than 5000.
    TransferBounds bounds;
    bounds.lookupDeadline = std::chrono::milliseconds(800);
    bounds.lookupMaxBytes = 4096;
    Harness harness(
        [replyKind](const RecordedRequest&) {
            if (replyKind == 1) {
                // The padding alone is 5000 bytes, so the body passes the 4096-byte cap.
                return Json(std::string(R"({"soundurl_32":"32/a.mp3","pad":")") +
                            std::string(5000, 'x') + "\"}");
            }
            // Whole and valid once it ends, five seconds on: only the deadline makes it fail.
            const std::string head = R"({"soundurl_32":"32/a.mp3",)";
            // The Content-Length counts the head plus the 100 spaces and the closing brace that
            // follow; the 100 pauses of 50 ms each add up to five seconds.
            Reply reply = Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: " +
                                     std::to_string(head.size() + 101) + "\r\n\r\n" + head);
            for (int i = 0; i < 100; ++i) reply.ThenPause(std::chrono::milliseconds(50)).Then(" ");
            reply.Then("}");
            return reply;
        },
        {}, bounds);
    harness.Paste(U("https://www.site.example/#id=7"));
    // Waiting for the request shows the lookup reached the server, so the failure comes from the
    // bounds rather than from connecting.
    QTRY_COMPARE(harness.server().RequestCount(), std::size_t{1});
    QVERIFY(harness.WaitForLookups());
    QCOMPARE(harness.LabelText(controls::kLabel32), U("假"));
    QVERIFY(!harness.Enabled(controls::kRadio32));
    QVERIFY(harness.Enabled(controls::kSaveSelectedButton));
    QVERIFY(harness.Enabled(controls::kSaveSourceButton));
    QCOMPARE(harness.state().CopySlot(Slot::Kbps32).availability, Utf8ToText("假"));
}

// The service may move the lookup on its own host; a move to any other port fails the lookup as
// an unreachable service does, and the other port is never asked.
void LookupWindowTest::lookupRedirectsStayOnTheSite_data() {
    QTest::addColumn<bool>("offSite");
    QTest::newRow("relative, on the API host") << false;
    QTest::newRow("to another port of the machine") << true;
}

void LookupWindowTest::lookupRedirectsStayOnTheSite() {
    QFETCH(bool, offSite);
    // A second server on another loopback port; its request count shows whether the redirect was
    // followed.
    TestHttpServer elsewhere(Always(kAllFour));
    const std::string location = offSite ? elsewhere.Url("/moved") : "/moved";
    // The handler captures location by reference. location is declared before the harness, so it
    // outlives the server that calls the handler.
    Harness harness([&location](const RecordedRequest& request) {
        // Only "/moved" gets the data; every other target gets the 302.
        if (request.target == "/moved") return Json(kAllFour);
        return Reply::Http(302, "Found", "moved", {{"Location", location}});
    });
    harness.Paste(U("https://www.site.example/#id=7"));
    QVERIFY(harness.WaitForLookups());

    QCOMPARE(elsewhere.RequestCount(), std::size_t{0});
    // Off the site, only the first request arrives. On the site, the redirect adds the request for
    // /moved, making two.
    QCOMPARE(harness.server().RequestCount(), std::size_t{offSite ? 1u : 2u});
    const QString shown = offSite ? U("假") : U("真");
    for (std::string_view label : {controls::kLabel32, controls::kLabel64, controls::kLabel128}) {
        QCOMPARE(harness.LabelText(label), shown);
    }
    for (std::string_view radio : {controls::kRadio32, controls::kRadio64, controls::kRadio128}) {
        QCOMPARE(harness.Enabled(radio), !offSite);
    }
    QVERIFY(harness.Enabled(controls::kSaveSelectedButton));
    QVERIFY(harness.Enabled(controls::kSaveSourceButton));
    QCOMPARE(harness.state().CopyLastSoundReply(), offSite ? Text() : Text(kAllFour));
    QCOMPARE(harness.StatusTexts().last(), U("输入正确~~~嘿嘿嘿"));
}

void LookupWindowTest::closingDuringLookupStopsAndJoinsIt() {
    // The service answers with headers and half a body, then nothing.
    auto harness = std::make_unique<Harness>([](const RecordedRequest&) {
        // The header promises 100 bytes, and the body then stops partway, so the fetch blocks with
        // no error.
        return Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"soundurl_32\":")
            .ThenStall();
    });
    harness->Paste(U("https://www.site.example/#id=9"));
    QTRY_COMPARE(harness->server().RequestCount(), std::size_t{1});
    // The lookup is still running inside its fetch when the window closes.
    QCOMPARE(harness->window().Context().workers.RunningWorkers(), 1);

    // Without the stop flag the close would wait for the fetch's time-out, and the lookup would
    // then store and show its failure.
    QVERIFY(harness->window().close());
    // close returns only after the worker has been joined, so the count is already zero without
    // any polling.
    QCOMPARE(harness->window().Context().workers.RunningWorkers(), 0);
    // Runs any writes the stopped lookup might have queued, so the checks below would see them.
    QCoreApplication::processEvents();

    // The stopped lookup stored and showed nothing.
    QCOMPARE(harness->state().CopySoundRecord(), SoundRecord{});
    QCOMPARE(harness->state().CopyLastSoundReply(), Text());
    // The label keeps the window's initial text.
    QCOMPARE(harness->LabelText(controls::kLabel32), U("无"));
    QVERIFY(!harness->Enabled(controls::kSaveSelectedButton));
    // After close, the worker pool refuses new work.
    QVERIFY(!harness->window().Context().workers.StartWorker([](const std::atomic<bool>&) {}));
    harness.reset();  // window, then the state, then the server
}

QTEST_MAIN(LookupWindowTest)
#include "LookupWindowTest.moc"
