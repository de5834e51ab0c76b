/*
 * Drives the window's update-check and about handlers against local HTTP servers and checks the
 * single message box each one shows. Each case opens a fresh MainWindow on its own SharedState
 * through OpenWindow. It queues an OK answer on the window services, so the handler's box returns
 * at once and is recorded, then calls the handler and reads back that box and the requests each
 * server saw. cleanup stops and joins the window's workers, then destroys the window and releases
 * the state, in that order. The notice-cutting cases call CutNotice and NoticeForBox directly,
 * then lay out a real QMessageBox to check that the longest notice still fits.
 */
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <string>

#include "app/core/AppConfig.h"
#include "app/window/Handlers.h"
#include "app/window/SharedState.h"
#include "app/window/UpdateNotice.h"
#include "app/window/view/posix/MainWindow.h"
#include "platform/window/posix/QtWindowServices.h"
#include "tests/app/window/TestConfig.h"
#include "tests/platform/http/TestServer.h"
#include "text/CodePage.h"

using namespace qubrelo;
using qubrelo::testing::Reply;
using qubrelo::testing::TestHttpServer;

namespace {

// Builds code-page Text from a UTF-8 literal, so the expected box texts and titles can be written
// readably and still compared byte for byte.
Text G(const char* utf8) { return Utf8ToText(utf8); }

// Every other host stays on the unanswered loopback port from OfflineTestConfig, so only the
// update host given here can answer; the contact number is the one aboutBox expects inside its box
// text.
AppConfig TestConfig(const std::string& updateHost) {
    AppConfig config = OfflineTestConfig();
    config.updateHost = updateHost;
    config.contactNumber = "123456789";
    return config;
}

// Passes the length explicitly, so zero bytes inside the text are kept instead of ending the
// array, which the zero-byte rows rely on.
QByteArray Bytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// How the update host answers the check.
enum class UpdateHost {
    Answers,      // with the row's status and body
    Unreachable,  // nothing listens on its port
    Trickles,     // 100 bytes, one each 50 ms: whole after five seconds
    Redirects,    // to another port of the machine, which answers with the row's body
};

}  // namespace

// QTest data columns need a registered metatype, so the enum can only be fetched by QFETCH after
// this.
Q_DECLARE_METATYPE(UpdateHost)

class UpdateHandlersTest : public QObject {
    Q_OBJECT

  private slots:
    void cleanup();

    void updateCheck_data();
    void updateCheck();
    void escapeOrCloseEndsTheCheck_data();
    void escapeOrCloseEndsTheCheck();
    void noticeForBox_data();
    void noticeForBox();
    void longestNoticeFitsTheScreen_data();
    void longestNoticeFitsTheScreen();
    void aboutBox();

  private:
    // Each call replaces the state and window, so cleanup must have released the previous ones. A
    // failed QVERIFY here returns from this helper only, so the caller goes on even if the window
    // never showed, though QTest still records the failure.
    void OpenWindow(const std::string& updateHost, TransferBounds bounds = {}) {
        state_ = CreateSharedState();
        AppConfig config = TestConfig(updateHost);
        config.bounds = bounds;
        window_ = std::make_unique<MainWindow>(config, *state_);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    // The one box the handler showed, answered with OK.
    ShownMessageBox OnlyBox() const {
        // Any count other than one becomes a box whose text names the count and whose style is -1,
        // so the comparisons that follow fail with that count in their message; for example, two
        // boxes give the text "(2 boxes)".
        const auto boxes = window_->Context().window.AnsweredMessageBoxes();
        if (boxes.size() != 1) return {"(" + std::to_string(boxes.size()) + " boxes)", {}, -1};
        return boxes[0];
    }

    // Held here so cleanup can release them in a fixed order: workers joined, window destroyed,
    // then the shared state the window was built from.
    std::unique_ptr<SharedState> state_;
    std::unique_ptr<MainWindow> window_;
};

// Joining the workers first means no worker still runs against the window or state while they are
// destroyed; the window goes before the state it was constructed with.
void UpdateHandlersTest::cleanup() {
    if (window_) window_->StopAndJoinWorkers();
    window_.reset();
    ReleaseSharedState(state_);
}

void UpdateHandlersTest::updateCheck_data() {
    QTest::addColumn<UpdateHost>("host");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("shown");
    // That is 1048576 bytes, far past the 8192-byte updateMaxBytes set below, so every row using
    // it expects the cut notice.
    const QByteArray longerThanTheCap(1 << 20, 'n');
    // The expected cut: kNoticeMaxCharacters ASCII letters followed by the ellipsis, both as
    // code-page bytes.
    const QByteArray cut = Bytes(std::string(kNoticeMaxCharacters, 'n') + G("…"));
    // Both the unreachable host and the trickle past its deadline expect this same failure text.
    const QByteArray noAnswer = Bytes(G("检查更新失败\r\n更新服务器没有回应"));
    QTest::newRow("abc") << UpdateHost::Answers << 200 << QByteArray("abc") << QByteArray("abc");
    // The zero byte ends the notice, so only the two bytes before it are shown.
    QTest::newRow("zero byte in the middle")
        << UpdateHost::Answers << 200 << QByteArray("ab\0cd", 5) << QByteArray("ab");
    // Shown as code-page-936 bytes, without any conversion.
    QTest::newRow("code page 936 text")
        << UpdateHost::Answers << 200 << Bytes(G("已是最新版本3.1")) << Bytes(G("已是最新版本3.1"));
    // An empty 200 answer gives an empty box text, not a failure message.
    QTest::newRow("empty notice") << UpdateHost::Answers << 200 << QByteArray() << QByteArray();
    // For a status other than 200 the box shows the code and never the body, so the HTML here must
    // not appear.
    QTest::newRow("404") << UpdateHost::Answers << 404 << QByteArray("<html>Not Found</html>")
                         << Bytes(G("检查更新失败\r\nHTTP 404"));
    QTest::newRow("503") << UpdateHost::Answers << 503 << QByteArray("busy")
                         << Bytes(G("检查更新失败\r\nHTTP 503"));
    // No server answers this row, so its status and body columns are unused and the request count
    // checked below is zero.
    QTest::newRow("host unreachable") << UpdateHost::Unreachable << 0 << QByteArray() << noAnswer;
    // A notice that trickles in gives up at the deadline; a huge one is read no further than its
    // cap and shown cut.
    QTest::newRow("trickle past the deadline")
        << UpdateHost::Trickles << 200 << QByteArray() << noAnswer;
    QTest::newRow("longer than the cap") << UpdateHost::Answers << 200 << longerThanTheCap << cut;
    // The update host's redirects are followed wherever they lead, as they always were, and the
    // notice they lead to keeps the check's bounds: the site's rule for lookups and saves is not
    // the update check's.
    QTest::newRow("redirect to a port of no site host")
        << UpdateHost::Redirects << 200 << QByteArray("moved notice") << QByteArray("moved notice");
    QTest::newRow("redirect to a notice longer than the cap")
        << UpdateHost::Redirects << 200 << longerThanTheCap << cut;
}

void UpdateHandlersTest::updateCheck() {
    QFETCH(UpdateHost, host);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, shown);
    const std::string text = body.toStdString();
    // The redirect target; it answers any path with the row's body. Declared before server, so it
    // outlives the handler that captures it.
    TestHttpServer elsewhere(
        [&text](const testing::RecordedRequest&) { return Reply::Http(200, "OK", text); });
    // Captures host, status and text by reference; these locals and elsewhere outlive server,
    // which is destroyed first as the last one declared.
    TestHttpServer server([&](const testing::RecordedRequest&) {
        switch (host) {
            case UpdateHost::Trickles: {
                // Content-Length announces 100 bytes, then one byte follows each 50 ms pause: 100
                // × 50 ms = 5000 ms before the body is whole, far past the 800 ms deadline set
                // below.
                Reply reply = Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
                for (int i = 0; i < 100; ++i) {
                    reply.ThenPause(std::chrono::milliseconds(50)).Then("n");
                }
                return reply;
            }
            case UpdateHost::Redirects:
                // elsewhere.Url gives an absolute URL on another loopback port, so following it
                // takes a second server.
                return Reply::Http(302, "Found", "", {{"Location", elsewhere.Url("/notice.txt")}});
            default:
                return Reply::Http(status, status == 200 ? "OK" : "Error", text);
        }
    });
    TransferBounds bounds;
    // The byte bound for the update read; the 1048576-byte bodies exceed it, and their rows expect
    // the cut notice rather than a failure.
    bounds.updateMaxBytes = 8192;
    // Only the trickle meets the deadline: the others answer at once.
    if (host == UpdateHost::Trickles) bounds.updateDeadline = std::chrono::milliseconds(800);
    // For the unreachable row, FreeLoopbackPort supplies a port with no listener, so no request
    // reaches server, as the count check expects.
    OpenWindow(host == UpdateHost::Unreachable
                   ? "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort())
                   : server.HostPort(),
               bounds);
    // Queued before the handler runs: its box takes this answer instead of waiting for a user, and
    // is recorded for OnlyBox.
    window_->Context().window.AnswerNextMessageBox(kMessageBoxResultOk);

    // The checks below run right after this call, with no waiting, so they rely on the handler
    // returning only after its box was answered and its requests made.
    OnCheckUpdateClicked(window_->Context());

    const ShownMessageBox box = OnlyBox();
    QCOMPARE(Bytes(box.text), shown);
    QCOMPARE(box.title, G("目前更新状态"));
    QCOMPARE(box.style, kMessageBoxOk);
    const auto requests = server.Requests();
    // One request when any host answers, none when unreachable; with a redirect, the first server
    // still sees only the one GET of /Kq.txt.
    QCOMPARE(requests.size(), std::size_t{host == UpdateHost::Unreachable ? 0u : 1u});
    if (!requests.empty()) {
        QCOMPARE(requests[0].method, std::string("GET"));
        QCOMPARE(requests[0].target, std::string("/Kq.txt"));
    }
    const auto followed = elsewhere.Requests();
    // Only the redirect rows reach elsewhere, once, at the path named in the Location header.
    QCOMPARE(followed.size(), std::size_t{host == UpdateHost::Redirects ? 1u : 0u});
    if (!followed.empty()) QCOMPARE(followed[0].target, std::string("/notice.txt"));
}

void UpdateHandlersTest::escapeOrCloseEndsTheCheck_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("Escape") << false;
    QTest::newRow("closing the window") << true;
}

// The check blocks the window as ever, but a stalled host cannot keep it from closing.
void UpdateHandlersTest::escapeOrCloseEndsTheCheck() {
    QFETCH(bool, close);
    // Headers promise 100 bytes, then one byte arrives and the reply stalls, so the check never
    // finishes on its own.
    TestHttpServer server([](const testing::RecordedRequest&) {
        return std::move(Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nn").ThenStall());
    });
    OpenWindow(server.HostPort());
    window_->Context().window.AnswerNextMessageBox(kMessageBoxResultOk);
    // The timer fires only while the check handles events, so its slot runs inside
    // OnCheckUpdateClicked; it waits until the server has the request, then acts once and stops.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, window_.get(), [&] {
        if (server.RequestCount() == 0) return;
        poll.stop();
        if (close) {
            window_->close();
        } else {
            QTest::keyClick(window_.get(), Qt::Key_Escape);
        }
    });
    poll.start(20);

    OnCheckUpdateClicked(window_->Context());

    QCOMPARE(server.RequestCount(), std::size_t{1});
    // A check ended by Escape or close shows no box, though an OK answer was queued for one.
    QCOMPARE(window_->Context().window.AnsweredMessageBoxes().size(), std::size_t{0});
    if (close) {
        // Closing may complete after the handler returns, hence the retrying QTRY_VERIFY; Escape
        // must leave the window shown.
        QTRY_VERIFY(!window_->isVisible());
    } else {
        QVERIFY(window_->isVisible());
    }
}

void UpdateHandlersTest::noticeForBox_data() {
    QTest::addColumn<QByteArray>("notice");
    QTest::addColumn<int>("fitsCharacters");  // the most characters a box can take here
    QTest::addColumn<QByteArray>("shown");
    const std::string wide = G("新");  // one character, two bytes
    const std::string ellipsis = G("…");
    // 1 << 30 is 1073741824 characters, so the fit test never limits these rows and only
    // kNoticeMaxCharacters does.
    const int any = 1 << 30;
    const std::string limit(kNoticeMaxCharacters, 'a');
    QTest::newRow("short") << Bytes("abc") << any << Bytes("abc");
    QTest::newRow("zero byte ends it") << QByteArray("ab\0cd", 5) << any << Bytes("ab");
    QTest::newRow("at the character limit") << Bytes(limit) << any << Bytes(limit);
    // One letter over the limit: the limit's letters are kept and the ellipsis is appended.
    QTest::newRow("one character over") << Bytes(limit + "a") << any << Bytes(limit + ellipsis);
    std::string wideText;
    for (std::size_t i = 0; i < kNoticeMaxCharacters + 5; ++i) wideText += wide;
    // kNoticeMaxCharacters + 5 two-byte characters: the cut keeps kNoticeMaxCharacters of them,
    // which is 2 × kNoticeMaxCharacters bytes, then adds the ellipsis.
    QTest::newRow("two-byte characters count once")
        << Bytes(wideText) << any << Bytes(wideText.substr(0, 2 * kNoticeMaxCharacters) + ellipsis);
    // One letter short of the limit, then two wide characters: the first fills the limit and stays
    // whole, the second gives way to the ellipsis.
    QTest::newRow("cut never splits a character")
        << Bytes(limit.substr(1) + wide + wide) << any << Bytes(limit.substr(1) + wide + ellipsis);
    // Ten letters, a wide character and three letters make 14 characters; with a fit of 8, cutting
    // continues until text plus ellipsis is 8, leaving seven letters and the ellipsis.
    QTest::newRow("cut further until the box fits")
        << Bytes("abcdefghij" + wide + "klm") << 8 << Bytes("abcdefg" + ellipsis);
    // Three letters and one wide character make 4 characters, exactly the fit, so nothing is cut
    // and no ellipsis is added.
    QTest::newRow("whole when it fits") << Bytes("abc" + wide) << 4 << Bytes("abc" + wide);
}

void UpdateHandlersTest::noticeForBox() {
    QFETCH(QByteArray, notice);
    QFETCH(int, fitsCharacters);
    QFETCH(QByteArray, shown);
    const ByteBuffer bytes(notice.begin(), notice.end());
    // A box that takes fitsCharacters characters, "…" included.
    const auto fits = [fitsCharacters](const Text& text) {
        // Counts UTF-16 units of the text as the box would hold it; each character in these rows,
        // the ellipsis included, takes one unit.
        return QString::fromStdU16String(TextToUtf16(text)).size() <= fitsCharacters;
    };
    QCOMPARE(Bytes(CutNotice(bytes, fits)), shown);
}

void UpdateHandlersTest::longestNoticeFitsTheScreen_data() {
    QTest::addColumn<QByteArray>("notice");
    std::string wide;
    // 3 × kNoticeMaxCharacters wide characters with no space or line break to wrap at.
    for (std::size_t i = 0; i < 3 * kNoticeMaxCharacters; ++i) wide += G("新");
    std::string manyLines;
    // A thousand CRLF-ended lines, so the height of the box is what gets stressed.
    for (int i = 0; i < 1000; ++i) manyLines += G("新") + "\r\n";
    std::string longLines;
    for (int i = 0; i < 1000; ++i) longLines += std::string(70, 'w') + "\r\n";
    QTest::newRow("wide characters without a break") << Bytes(wide);
    QTest::newRow("many short lines") << Bytes(manyLines);
    QTest::newRow("many long lines") << Bytes(longLines);
    // 100000 letters with nowhere to break, so the width is stressed.
    QTest::newRow("one long word") << Bytes(std::string(100000, 'w'));
}

// The box of the longest notice keeps its OK button on a 1024×768 screen.
void UpdateHandlersTest::longestNoticeFitsTheScreen() {
    QFETCH(QByteArray, notice);
    QWidget window;
    const QtWindowServices services(window);
    // Real QtWindowServices on an unshown widget decide the cut, so the fit is judged by Qt's own
    // text layout.
    const Text text = NoticeForBox(ByteBuffer(notice.begin(), notice.end()), services);
    QMessageBox box;  // as the window services show it
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdU16String(TextToUtf16(text)));
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.show();  // lays the box out as it is shown, wrapped
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QSize size = box.frameGeometry().size();
    QVERIFY(ok->isVisible());
    // The OK button must lie inside the box, not merely be visible, so a text that pushes it out
    // of the box fails.
    QVERIFY(box.rect().contains(ok->geometry()));
    QVERIFY2(size.width() <= 1024 && size.height() <= 768,
             qPrintable(QString("%1x%2").arg(size.width()).arg(size.height())));
}

void UpdateHandlersTest::aboutBox() {
    // Port 9 on loopback: the about box needs no server, and its text carries the contact number
    // set by TestConfig.
    OpenWindow("127.0.0.1:9");
    window_->Context().window.AnswerNextMessageBox(kMessageBoxResultOk);

    OnAboutClicked(window_->Context());

    const ShownMessageBox box = OnlyBox();
    QCOMPARE(Bytes(box.text),
             Bytes(G("如果有什么问题来找我吧\r\nUP的QQ：123456789\r\n\r\nB站ID：Zanfey")));
    QCOMPARE(box.title, G("欢迎关注UP主"));
    QCOMPARE(box.style, kMessageBoxOk);
}

QTEST_MAIN(UpdateHandlersTest)
#include "UpdateHandlersTest.moc"
