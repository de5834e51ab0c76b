/*
 * Exercises QtWindowServices and the helpers beside it against real Qt widgets. It covers control
 * properties read and written by name; writes and calls handed over from worker threads; message
 * boxes, both answered through the seam and shown for real; event-handling waits on the real clock
 * and on TestEventClock; WorkerSet's stop flags and joining; the current directory; and
 * WriteBytesToFile. init builds a fresh window holding an edit, a label and a button under fixed
 * object names, then the services over that window. cleanup destroys the services before the
 * window. The thread cases join their threads before handling any events, so everything handed
 * over is queued when the checks start.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/events/Events.h"
#include "platform/files/FileServices.h"
#include "platform/http/Cancellation.h"
#include "platform/window/WindowServices.h"
#include "platform/window/Workers.h"
#include "platform/window/posix/QtWindowServices.h"
#include "tests/app/window/TestEventClock.h"
#include "text/CodePage.h"

using namespace qubrelo;

// Both are QTest data columns, which need registered metatypes before QFETCH can read them.
Q_DECLARE_METATYPE(qubrelo::PropertyValue)
Q_DECLARE_METATYPE(qubrelo::ControlProperty)

namespace {

// QString from a UTF-8 literal, for object names and the texts Qt itself shows.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Presses a key in the message box once it is showing.
void AnswerRealBoxWith(std::function<void(QMessageBox&)> answer) {
    // Allocated on the heap and deleted later from its own slot, because it must outlive this call
    // and keep polling while ShowMessageBox blocks in the box's modal loop.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer = std::move(answer)] {
        // Every 10 ms it looks at the active modal widget; the first QMessageBox found is handed
        // to answer once, and polling stops before answer runs.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            answer(*box);
        }
    });
    poll->start(10);
}

}  // namespace

class WindowServicesTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void controlProperties_data();
    void controlProperties();
    void workerWritesRunOnWindowThreadInOrder();
    void workerWritesStillQueuedAreDroppedWithTheServices();
    void postedCallsRunInOrderAndAWaitingOneHoldsNoneBack();
    void readsAreForWindowThreadOnly();
    void labelTextsAreToldOrKeptQuiet();
    void textsOutsideTheCodePage();
    void wrappedLabelShowsWholeText_data();
    void wrappedLabelShowsWholeText();

    void messageBoxSeamAnswersAndRecords();
    void realMessageBox_data();
    void realMessageBox();

    void processEventsOnlyOnApplicationThread();
    void delayReturnsAtOnceForZeroOrLess_data();
    void delayReturnsAtOnceForZeroOrLess();
    void delayHandlesEventsUntilItsTimeIsUp();
    void nestedDelaysEachEndOnTheirOwnTime_data();
    void nestedDelaysEachEndOnTheirOwnTime();
    void delaySleepsWhileNothingIsPending();
    void delayOnInstalledClock_data();
    void delayOnInstalledClock();
    void longestDelaysEndWhenTheApplicationExits_data();
    void longestDelaysEndWhenTheApplicationExits();

    void workersRunWithStopFlagsAndAreJoined();
    void finishedWorkersAreReaped();

    void currentDirectory();
    void currentDirectoryGoneIsEmpty();
    void writeBytesToFile_data();
    void writeBytesToFile();
    void writeBytesToFileLeavesOtherKindsAlone();

  private:
    // The controls are children of window_ and are deleted with it; these pointers are valid only
    // between init and cleanup.
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<QtWindowServices> services_;
    QLineEdit* edit_ = nullptr;
    QLabel* label_ = nullptr;
    QPushButton* button_ = nullptr;
};

// The object names are what SetControlProperty and GetControlProperty look controls up by; the
// edit's starting text is what the wrong-value-type row and the dropped-writes case expect to
// survive.
void WindowServicesTest::init() {
    window_ = std::make_unique<QWidget>();
    edit_ = new QLineEdit(U("初始"), window_.get());
    edit_->setObjectName(U("编辑框1"));
    label_ = new QLabel(U("标签"), window_.get());
    label_->setObjectName(U("透明标签1"));
    button_ = new QPushButton(U("按钮"), window_.get());
    button_->setObjectName(U("按钮1"));
    services_ = std::make_unique<QtWindowServices>(*window_);
}

void WindowServicesTest::cleanup() {
    // Services first: any writes still queued for the window are dropped before the controls they
    // name are destroyed.
    services_.reset();
    window_.reset();
}

void WindowServicesTest::controlProperties_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<ControlProperty>("property");
    QTest::addColumn<PropertyValue>("value");
    QTest::addColumn<QByteArray>("expected");  // GetControlProperty afterwards, GBK bytes

    const Text chinese = Utf8ToText("中文链接 abc");
    // Mixed Chinese and ASCII go in as GBK Text and must read back as the same bytes.
    QTest::newRow("edit text round-trips GBK")
        << U("编辑框1") << ControlProperty::Text << PropertyValue(chinese)
        << QByteArray::fromStdString(chinese);
    QTest::newRow("label text") << U("透明标签1") << ControlProperty::Text
                                << PropertyValue(Utf8ToText("解析完毕QWQ"))
                                << QByteArray::fromStdString(Utf8ToText("解析完毕QWQ"));
    QTest::newRow("button text") << U("按钮1") << ControlProperty::Text << PropertyValue(Text("OK"))
                                 << QByteArray("OK");
    // A caption write goes to the window title whatever control is named, as the title check in
    // the test confirms.
    QTest::newRow("caption ignores the control name")
        << U("按钮1") << ControlProperty::Caption << PropertyValue(Text("Qubrelo-UPZanfey"))
        << QByteArray("Qubrelo-UPZanfey");
    // Disabled reads back as "1" or "0".
    QTest::newRow("disable") << U("按钮1") << ControlProperty::Disabled << PropertyValue(true)
                             << QByteArray("1");
    QTest::newRow("enable") << U("按钮1") << ControlProperty::Disabled << PropertyValue(false)
                            << QByteArray("0");
    // 33023 is 0x0080FF; taken apart as in the check below, red is the low byte 255, green 128 and
    // blue 0.
    QTest::newRow("orange colour reference")
        << U("透明标签1") << ControlProperty::TextColour << PropertyValue(std::int32_t{33023})
        << QByteArray("33023");
    // 12615935 is 0xC080FF: red 255, green 128, blue 192.
    QTest::newRow("pink colour reference")
        << U("透明标签1") << ControlProperty::TextColour << PropertyValue(std::int32_t{12615935})
        << QByteArray("12615935");
    // An unknown name changes nothing and reads back as empty text.
    QTest::newRow("unknown control is ignored")
        << U("编辑框9") << ControlProperty::Text << PropertyValue(Text("x")) << QByteArray();
    // A bool is not a text value, so the edit keeps its starting text.
    QTest::newRow("wrong value type is ignored")
        << U("编辑框1") << ControlProperty::Text << PropertyValue(true)
        << QByteArray::fromStdString(Utf8ToText("初始"));
}

void WindowServicesTest::controlProperties() {
    QFETCH(QString, control);
    QFETCH(ControlProperty, property);
    QFETCH(PropertyValue, value);
    QFETCH(QByteArray, expected);
    const std::string name = control.toStdString();
    services_->SetControlProperty(name, property, value);
    // Each row reads back through the same services right after the write, on the window thread,
    // so the write has already been applied.
    QCOMPARE(QByteArray::fromStdString(services_->GetControlProperty(name, property)), expected);

    if (property == ControlProperty::TextColour) {
        // The reference holds red in its low byte, green in the next and blue in the third; the
        // label's WindowText palette colour must match those three.
        const auto reference = static_cast<std::uint32_t>(std::get<std::int32_t>(value));
        const QColor shown = label_->palette().color(QPalette::WindowText);
        QCOMPARE(shown, QColor(reference & 0xFF, (reference >> 8) & 0xFF, reference >> 16));
    }
    if (property == ControlProperty::Disabled) {
        // Disabled true means the button is not enabled, and false means it is.
        QCOMPARE(button_->isEnabled(), !std::get<bool>(value));
    }
    if (property == ControlProperty::Caption) {
        QCOMPARE(window_->windowTitle(), U("Qubrelo-UPZanfey"));
    }
}

void WindowServicesTest::workerWritesRunOnWindowThreadInOrder() {
    // Each entry pairs the thread that changed the edit with the text it set, in emission order.
    std::vector<std::pair<QThread*, QString>> seen;  // touched on the window thread only
    // DirectConnection runs the lambda in whatever thread emits textChanged, so the recorded
    // thread is the one the edit was actually changed on.
    connect(
        edit_, &QLineEdit::textChanged, this,
        [&](const QString& text) { seen.emplace_back(QThread::currentThread(), text); },
        Qt::DirectConnection);
    constexpr int kWrites = 200;
    // 200 text writes interleaved with 200 enable writes from one worker thread.
    std::thread worker([&] {
        for (int i = 0; i < kWrites; ++i) {
            services_->SetControlProperty("编辑框1", ControlProperty::Text, std::to_string(i));
            services_->SetControlProperty("按钮1", ControlProperty::Disabled, i % 2 == 0);
        }
    });
    // Joined before any event is handled, so all 400 writes are queued when QTRY_COMPARE starts
    // processing events.
    worker.join();
    QTRY_COMPARE(seen.size(), std::size_t{kWrites});
    for (int i = 0; i < kWrites; ++i) {
        QCOMPARE(seen[i].first, QThread::currentThread());
        QCOMPARE(seen[i].second, QString::number(i));
    }
    QVERIFY(button_->isEnabled());  // the last write (i = 199) enabled it
}

// Writes a worker handed over, not yet carried out when the services go, never run: neither on
// the controls nor on what the services would have touched.
void WindowServicesTest::workerWritesStillQueuedAreDroppedWithTheServices() {
    // The observer is told of each write the services carry out; a dropped write must never reach
    // it.
    int observed = 0;
    services_->SetWriteObserver(
        [&](std::string_view, ControlProperty, const PropertyValue&) { ++observed; });
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            services_->SetControlProperty("编辑框1", ControlProperty::Text, std::to_string(i));
        }
    });
    // Writes cross to the window thread only when events are handled, so none have run at this
    // point.
    worker.join();  // no events handled meanwhile: every write still waits
    // Destroying the services with 50 writes queued; the processEvents call that follows must run
    // none of them.
    services_.reset();
    QCoreApplication::processEvents();
    QCOMPARE(edit_->text(), U("初始"));
    QCOMPARE(observed, 0);
    // New services on the same window carry out their own writes again.
    services_ = std::make_unique<QtWindowServices>(*window_);
    // A fresh instance over the same widget writes again, showing the drop came from the old
    // services going away and not from the window.
    std::thread([&] {
        services_->SetControlProperty("编辑框1", ControlProperty::Text, std::string("later"));
    }).join();
    QTRY_COMPARE(edit_->text(), U("later"));
}

// Calls handed over from a worker run on the window's thread, in order among its writes; one that
// waits with events lets those after it run meanwhile. A call posted on the window's thread
// itself runs later, from the event loop; calls still queued when the services go never run.
void WindowServicesTest::postedCallsRunInOrderAndAWaitingOneHoldsNoneBack() {
    std::vector<std::string> seen;  // touched on the window thread only
    // thread() is this test object's thread, which is also the window's thread here.
    const auto onWindowThread = [&] { return QThread::currentThread() == thread(); };
    bool allOnWindowThread = true;
    // Writes are recorded in the same list as the calls, so their order relative to each other can
    // be compared.
    services_->SetWriteObserver([&](std::string_view, ControlProperty, const PropertyValue&) {
        allOnWindowThread &= onWindowThread();
        seen.emplace_back("write");
    });
    std::thread worker([&] {
        // The first call waits, handling events, until the window thread's own call has run;
        // qWaitFor's event handling is what lets the later write and calls run inside it.
        services_->PostToWindowThread([&] {
            allOnWindowThread &= onWindowThread();
            seen.emplace_back("waiting call");
            const bool laterRan = QTest::qWaitFor(
                [&] { return std::find(seen.begin(), seen.end(), "own call") != seen.end(); });
            seen.emplace_back(laterRan ? "waiting call ends" : "waiting call gave up");
        });
        // Handed over between the two calls, so it must run between them.
        services_->SetControlProperty("编辑框1", ControlProperty::Text, std::string("written"));
        services_->PostToWindowThread([&] {
            allOnWindowThread &= onWindowThread();
            seen.emplace_back("last call");
        });
    });
    worker.join();
    // Posted on the window thread after the worker's three; it runs from the event loop and not
    // inside this call, as the empty check next shows.
    services_->PostToWindowThread([&] { seen.emplace_back("own call"); });
    QVERIFY(seen.empty());
    QTRY_COMPARE(seen.size(), std::size_t{5});
    // Five entries: the waiting call starts first; the write, the last call and the own call run
    // inside its wait, in that order; then the wait ends.
    QCOMPARE(seen, (std::vector<std::string>{"waiting call", "write", "last call", "own call",
                                             "waiting call ends"}));
    QVERIFY(allOnWindowThread);
    QCOMPARE(edit_->text(), U("written"));

    bool dropped = true;
    // Posted from a worker and still queued when the services are destroyed on the next line;
    // handling events afterwards must not run it.
    std::thread([&] { services_->PostToWindowThread([&] { dropped = false; }); }).join();
    services_.reset();
    QCoreApplication::processEvents();
    QVERIFY(dropped);
}

// What assistive technology reads of a label: its text as told, or the last one told.
void WindowServicesTest::labelTextsAreToldOrKeptQuiet() {
    // The accessible Name follows Text writes but not QuietText writes; the label's shown text
    // follows both.
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(label_);
    QVERIFY(label != nullptr);
    const auto name = [&] { return label->text(QAccessible::Name); };
    QCOMPARE(name(), U("标签"));

    services_->SetControlProperty("透明标签1", ControlProperty::Text,
                                  Utf8ToText("已下载 0 B 0 B/s"));
    QCOMPARE(name(), U("已下载 0 B 0 B/s"));
    // QuietText changes what the label shows and what QuietText reads back, while the accessible
    // Name keeps the last told text.
    services_->SetControlProperty("透明标签1", ControlProperty::QuietText,
                                  Utf8ToText("已下载 1.0 KB 1.0 KB/s"));
    QCOMPARE(label_->text(), U("已下载 1.0 KB 1.0 KB/s"));
    QCOMPARE(name(), U("已下载 0 B 0 B/s"));
    QCOMPARE(services_->GetControlProperty("透明标签1", ControlProperty::QuietText),
             Utf8ToText("已下载 1.0 KB 1.0 KB/s"));
    // A later Text write brings the accessible Name up to date again.
    services_->SetControlProperty("透明标签1", ControlProperty::Text,
                                  Utf8ToText("下载完成谢谢使用！~呜呜呜"));
    QCOMPARE(name(), U("下载完成谢谢使用！~呜呜呜"));

    // A quiet first text leaves the name at what the label showed before.
    auto* fresh = new QLabel(U("之前"), window_.get());
    fresh->setObjectName(U("透明标签2"));
    // The fresh label is found by name even though it was added after the services were made.
    services_->SetControlProperty("透明标签2", ControlProperty::QuietText, Text("x"));
    QCOMPARE(fresh->text(), U("x"));
    QCOMPARE(QAccessible::queryAccessibleInterface(fresh)->text(QAccessible::Name), U("之前"));

    // Only labels take quiet texts.
    services_->SetControlProperty("编辑框1", ControlProperty::QuietText, Text("x"));
    // The edit ignores QuietText and keeps its text.
    QCOMPARE(edit_->text(), U("初始"));

    // A tooltip is also what assistive technology reads as the description, and a description
    // can be given alone.
    services_->SetControlProperty("透明标签1", ControlProperty::ToolTip,
                                  Utf8ToText("已保存到：/a"));
    QCOMPARE(label_->toolTip(), U("已保存到：/a"));
    // The tooltip also becomes the accessible Description.
    QCOMPARE(label->text(QAccessible::Description), U("已保存到：/a"));
    services_->SetControlProperty("按钮1", ControlProperty::Description,
                                  Utf8ToText("保存上面选中的码率的音频文件。"));
    QCOMPARE(QAccessible::queryAccessibleInterface(button_)->text(QAccessible::Description),
             U("保存上面选中的码率的音频文件。"));
    // A Description written alone reads back through the services as given.
    QCOMPARE(services_->GetControlProperty("按钮1", ControlProperty::Description),
             Utf8ToText("保存上面选中的码率的音频文件。"));
    // A Description written alone sets no tooltip.
    QVERIFY(button_->toolTip().isEmpty());
}

// A path may hold what code page 936 cannot: UTF-8 texts reach the control whole.
void WindowServicesTest::textsOutsideTheCodePage() {
    const std::string path = "/home/用户/歌曲🎵노래/64BT----.MP3";
    // Hangul and an emoji have no code-page-936 form; passed as Utf8Text rather than Text, they
    // reach the control unchanged.
    services_->SetControlProperty("透明标签1", ControlProperty::ToolTip, Utf8Text{path});
    QCOMPARE(label_->toolTip(), QString::fromStdString(path));
    services_->SetControlProperty("透明标签1", ControlProperty::Text, Utf8Text{path});
    QCOMPARE(label_->text(), QString::fromStdString(path));
    services_->SetControlProperty("按钮1", ControlProperty::Text, Utf8Text{"노래"});
    QCOMPARE(button_->text(), U("노래"));
    // Other values stay refused.
    services_->SetControlProperty("按钮1", ControlProperty::ToolTip, std::int32_t{5});
    // An int32 is not text, so the tooltip stays empty.
    QVERIFY(button_->toolTip().isEmpty());
}

void WindowServicesTest::wrappedLabelShowsWholeText_data() {
    QTest::addColumn<QStringList>("texts");  // written in turn; the last one is checked
    QTest::addColumn<bool>("wrapped");
    QTest::addColumn<bool>("formSize");  // shown in the form's own size
    const QString progress = U("已下载 1023.9 MB / 1023.9 MB (100%) 1023.9 MB/s");
    // Rows expecting formSize false expect a smaller font, because the text would not fit the
    // label at 32 pixels.
    QTest::newRow("two lines keep the form's size")
        << QStringList{U("下载失败！~呜呜呜无写入权限")} << true << true;
    QTest::newRow("three lines at the form's size come smaller")
        << QStringList{U("下载开始请不要关闭程序！~丫丫丫")} << true << false;
    QTest::newRow("the widest progress") << QStringList{progress} << true << false;
    // A short text after the widest progress gets the 32-pixel size back, so a shrink does not
    // carry over to later texts.
    QTest::newRow("a short text after a long one is back in the form's size")
        << QStringList{progress, U("UPZanfey")} << true << true;
    // Without word wrap the font stays at 32 pixels even for the widest text, and the fit checks
    // are skipped.
    QTest::newRow("a one-line label keeps its font") << QStringList{progress} << false << true;
}

void WindowServicesTest::wrappedLabelShowsWholeText() {
    QFETCH(QStringList, texts);
    QFETCH(bool, wrapped);
    QFETCH(bool, formSize);
    // The status label's look: 245 x 93, bold, 32 pixels.
    label_->setGeometry(6, 127, 245, 93);
    label_->setWordWrap(wrapped);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont form = label_->font();
    form.setBold(true);
    form.setPixelSize(32);
    // The form's font is set before any write, so the services start from 32-pixel bold, as the
    // form shows it.
    label_->setFont(form);

    for (const QString& text : texts) {
        services_->SetControlProperty("透明标签1", ControlProperty::Text,
                                      Utf8ToText(text.toStdString()));
    }
    const QFont shown = label_->font();
    QCOMPARE(shown.family(), form.family());
    QCOMPARE(shown.bold(), true);
    // True keeps exactly 32 pixels; false needs some other size.
    QCOMPARE(shown.pixelSize() == 32, formSize);
    if (!wrapped) {
        return;
    }
    const QString text = texts.back();
    // The bounds the last text needs at a given font, wrapped to the label's width; the height of
    // 1 << 20 pixels, 1048576, is large enough never to limit the wrap.
    const auto needed = [&](const QFont& font) {
        return QFontMetrics(font).boundingRect(QRect(0, 0, label_->width(), 1 << 20),
                                               Qt::TextWordWrap | int(label_->alignment()), text);
    };
    const QRect room = label_->contentsRect();
    // The shown font must fit the text within the label's contents rectangle in both width and
    // height.
    QVERIFY2(needed(shown).width() <= room.width() && needed(shown).height() <= room.height(),
             qPrintable(QString("%1 px needs %2x%3")
                            .arg(shown.pixelSize())
                            .arg(needed(shown).width())
                            .arg(needed(shown).height())));
    // Smaller only where the form's size does not fit.
    QCOMPARE(needed(form).height() <= room.height() && needed(form).width() <= room.width(),
             formSize);
}

void WindowServicesTest::readsAreForWindowThreadOnly() {
    Text fromWorker = "unset";
    std::thread worker(
        [&] { fromWorker = services_->GetControlProperty("编辑框1", ControlProperty::Text); });
    worker.join();
    QCOMPARE(QByteArray::fromStdString(fromWorker), QByteArray());
}

void WindowServicesTest::messageBoxSeamAnswersAndRecords() {
    // Answers queued from another thread are taken in order, one per box: Cancel for the first, OK
    // for the second.
    std::thread answerer([&] {
        services_->AnswerNextMessageBox(kMessageBoxResultCancel);
        services_->AnswerNextMessageBox(kMessageBoxResultOk);
    });
    answerer.join();
    const Text first = Utf8ToText("源音频的音源是音频上传时的初始码率");
    const Text title = Utf8ToText("确认下载初始码率么");
    QCOMPARE(services_->ShowMessageBox(first, kMessageBoxOkCancel, title), kMessageBoxResultCancel);
    // A box with only text takes the OK style and the default title checked below.
    QCOMPARE(services_->ShowMessageBox(Text("about")), kMessageBoxResultOk);

    // Each answered box is recorded with its text, title and style, in the order shown.
    const std::vector<ShownMessageBox> shown = services_->AnsweredMessageBoxes();
    QCOMPARE(shown.size(), std::size_t{2});
    QCOMPARE(shown[0].text, first);
    QCOMPARE(shown[0].title, title);
    QCOMPARE(shown[0].style, kMessageBoxOkCancel);
    QCOMPARE(shown[1].text, Text("about"));
    QCOMPARE(shown[1].title, Text("\xD0\xC5\xCF\xA2\xA3\xBA"));  // "信息：" in GBK
    QCOMPARE(shown[1].style, kMessageBoxOk);
}

void WindowServicesTest::realMessageBox_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("key");  // 0: close the box instead
    QTest::addColumn<int>("expected");
    QTest::newRow("OK box, Enter") << kMessageBoxOk << int(Qt::Key_Return) << kMessageBoxResultOk;
    QTest::newRow("OK/Cancel box, Enter is OK")
        << kMessageBoxOkCancel << int(Qt::Key_Return) << kMessageBoxResultOk;
    QTest::newRow("OK/Cancel box, Escape is Cancel")
        << kMessageBoxOkCancel << int(Qt::Key_Escape) << kMessageBoxResultCancel;
    QTest::newRow("OK/Cancel box, closed is Cancel")
        << kMessageBoxOkCancel << 0 << kMessageBoxResultCancel;
}

// A real QMessageBox is shown; AnswerRealBoxWith captures its title, text, format and modality
// from inside the box's own modal loop, then answers it.
void WindowServicesTest::realMessageBox() {
    QFETCH(int, style);
    QFETCH(int, key);
    QFETCH(int, expected);
    QString shownTitle;
    QString shownText;
    Qt::TextFormat format = Qt::AutoText;
    bool modal = false;
    AnswerRealBoxWith([&](QMessageBox& box) {
        shownTitle = box.windowTitle();
        shownText = box.text();
        format = box.textFormat();
        modal = box.windowModality() == Qt::ApplicationModal;
        // A key of 0 closes the box without a key; for an OK/Cancel box that counts as Cancel.
        if (key == 0) {
            box.close();
        } else {
            QTest::keyClick(&box, static_cast<Qt::Key>(key));
        }
    });
    // Markup in the text (an update notice may hold any) is shown as it is.
    QCOMPARE(services_->ShowMessageBox(Utf8ToText("<b>3.2</b> 已发布<img src=x>"), style),
             expected);
    // The default title, as Qt shows it.
    QCOMPARE(shownTitle, U("信息："));
    QCOMPARE(shownText, U("<b>3.2</b> 已发布<img src=x>"));
    // Plain text format shows the markup literally instead of rendering it.
    QCOMPARE(format, Qt::PlainText);
    QVERIFY(modal);
}

void WindowServicesTest::processEventsOnlyOnApplicationThread() {
    bool ran = false;
    QMetaObject::invokeMethod(
        this, [&] { ran = true; }, Qt::QueuedConnection);
    // ProcessEvents on a worker thread leaves the queued call pending; only the application
    // thread's call handles it.
    std::thread worker([] { ProcessEvents(); });
    worker.join();
    QVERIFY(!ran);
    ProcessEvents();
    QVERIFY(ran);
}

void WindowServicesTest::delayReturnsAtOnceForZeroOrLess_data() {
    QTest::addColumn<int>("ms");
    QTest::newRow("zero") << 0;
    QTest::newRow("minus one") << -1;
    QTest::newRow("large negative") << -100000;
}

void WindowServicesTest::delayReturnsAtOnceForZeroOrLess() {
    QFETCH(int, ms);
    bool ran = false;
    QMetaObject::invokeMethod(
        this, [&] { ran = true; }, Qt::QueuedConnection);
    // A wait of zero or less returns without handling events, so the queued call stays pending
    // until processEvents.
    DelayWithEvents(ms);
    QVERIFY2(!ran, "a wait of no time handled events");
    QCoreApplication::processEvents();
    QVERIFY(ran);
}

void WindowServicesTest::delayHandlesEventsUntilItsTimeIsUp() {
    QElapsedTimer clock;
    clock.start();
    qint64 handledAt = -1;
    // A 50 ms timer set to fire in the middle of a 200 ms wait.
    QTimer::singleShot(50, this, [&] { handledAt = clock.elapsed(); });
    DelayWithEvents(200);
    const qint64 total = clock.elapsed();
    // handledAt below total shows the timer ran before the wait returned, not after it.
    QVERIFY2(handledAt >= 50 && handledAt < total, "the timer was not handled during the wait");
    QVERIFY2(total > 200, qPrintable(QString("returned after %1 ms").arg(total)));
}

void WindowServicesTest::nestedDelaysEachEndOnTheirOwnTime_data() {
    QTest::addColumn<int>("outerMs");
    QTest::addColumn<int>("innerStartMs");
    QTest::addColumn<int>("innerMs");
    // First row: the outer wait lasts 400 ms and the inner runs from 50 to 150. Second row: the
    // outer lasts 100 ms but the inner runs from 20 to 420, so the outer can only return after
    // 420.
    QTest::newRow("inner ends first") << 400 << 50 << 100;
    QTest::newRow("inner outlasts outer") << 100 << 20 << 400;
}

void WindowServicesTest::nestedDelaysEachEndOnTheirOwnTime() {
    QFETCH(int, outerMs);
    QFETCH(int, innerStartMs);
    QFETCH(int, innerMs);
    QElapsedTimer clock;
    clock.start();
    qint64 innerBegan = -1;
    qint64 innerEnded = -1;
    // The inner wait runs in a timer fired during the outer wait, so it is nested in the outer
    // wait's event handling.
    QTimer::singleShot(innerStartMs, this, [&] {
        innerBegan = clock.elapsed();
        DelayWithEvents(innerMs);
        innerEnded = clock.elapsed();
    });
    DelayWithEvents(outerMs);
    const qint64 outerEnded = clock.elapsed();

    QVERIFY(innerBegan >= 0 && innerEnded >= 0);
    QVERIFY2(innerEnded - innerBegan > innerMs, "the nested wait ended early");
    QVERIFY2(outerEnded > outerMs, "the outer wait ended early");
    // The outer wait cannot return while the inner one is still running above it on the stack, so
    // it ends after the inner.
    QVERIFY(outerEnded >= innerEnded);
}

void WindowServicesTest::delaySleepsWhileNothingIsPending() {
    // A wait that sleeps blocks in the event dispatcher and wakes for its timer only; one that
    // spun would pass through the dispatcher without blocking, thousands of times.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QVERIFY(dispatcher != nullptr);
    int blocked = 0;
    int passes = 0;
    // aboutToBlock counts each time the dispatcher is about to sleep; awake counts each wake, and
    // both add to the passes.
    const auto blocking = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [&] {
        ++blocked;
        ++passes;
    });
    const auto awake =
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [&] { ++passes; });
    DelayWithEvents(200);
    disconnect(blocking);
    disconnect(awake);
    QVERIFY2(blocked >= 1, "the wait never blocked");
    // A 200 ms wait that sleeps between timer wakes stays within 50 passes.
    QVERIFY2(passes <= 50, qPrintable(QString("%1 passes through the dispatcher").arg(passes)));
}

void WindowServicesTest::delayOnInstalledClock_data() {
    QTest::addColumn<int>("outerMs");
    QTest::addColumn<int>("innerStartMs");
    QTest::addColumn<int>("innerMs");
    QTest::addColumn<int>("outerEndMs");
    // outerEndMs is the clock's time when the outer wait returns; here the inner runs from 50 to
    // 150 and the outer ends on its own at 400.
    QTest::newRow("inner ends first") << 400 << 50 << 100 << 400;
    // The inner starts at 20 and waits until 420; the outer's deadline of 100 passes inside it, so
    // the clock reads 420 when the outer returns.
    QTest::newRow("inner outlasts outer: outer ends with it") << 100 << 20 << 400 << 420;
    // Work due at exactly 100 is not later than the outer's deadline, so AdvanceTowards still runs
    // it, and the inner wait carries the clock to 150.
    QTest::newRow("inner starts as outer ends") << 100 << 100 << 50 << 150;
    // Work due at 101 is past the deadline of 100, so the clock stops at 100 and the work never
    // runs.
    QTest::newRow("inner after outer never starts") << 100 << 101 << 50 << 100;
}

void WindowServicesTest::delayOnInstalledClock() {
    QFETCH(int, outerMs);
    QFETCH(int, innerStartMs);
    QFETCH(int, innerMs);
    QFETCH(int, outerEndMs);
    // Starts at 0 and moves only when a wait asks it to, so every time checked here is exact.
    testing::TestEventClock clock;
    std::int64_t innerBegan = -1;
    std::int64_t innerEnded = -1;
    bool queuedRan = false;
    // Put on the test clock rather than a Qt timer, so it runs when the outer wait's advance
    // reaches innerStartMs.
    clock.At(innerStartMs, [&] {
        innerBegan = clock.NowMs();
        DelayWithEvents(innerMs, &clock);
        innerEnded = clock.NowMs();
    });
    // A queued Qt event must still be handled during a wait on the installed clock.
    QMetaObject::invokeMethod(
        this, [&] { queuedRan = true; }, Qt::QueuedConnection);
    DelayWithEvents(outerMs, &clock);

    QVERIFY2(queuedRan, "the pending event was not handled during the wait");
    QCOMPARE(clock.NowMs(), std::int64_t{outerEndMs});
    if (innerStartMs <= outerMs) {
        QCOMPARE(innerBegan, std::int64_t{innerStartMs});
        QCOMPARE(innerEnded, std::int64_t{innerStartMs + innerMs});
    } else {
        QCOMPARE(innerBegan, std::int64_t{-1});
    }
}

void WindowServicesTest::longestDelaysEndWhenTheApplicationExits_data() {
    QTest::addColumn<int>("ms");
    // INT_MAX is 2147483647 ms, close to 24.9 days; the wait must hand this to the timer without
    // it wrapping negative.
    QTest::newRow("the longest") << std::numeric_limits<int>::max();
    QTest::newRow("one less") << std::numeric_limits<int>::max() - 1;
    QTest::newRow("a day") << 24 * 60 * 60 * 1000;
}

void WindowServicesTest::longestDelaysEndWhenTheApplicationExits() {
    QFETCH(int, ms);
    // An interval that wrapped round would reach the timer as a negative one, which Qt refuses
    // with a warning.
    QTest::failOnWarning(QRegularExpression("."));
    bool handled = false;
    // The application exits from a timer 50 ms into the wait, and the wait must end then instead
    // of running its full length.
    QTimer::singleShot(50, this, [&] {
        handled = true;
        QCoreApplication::exit(0);
    });
    DelayWithEvents(ms);
    QVERIFY(handled);
    // Leaving an application run clears the exit request, so later waits wait again.
    QTimer::singleShot(0, this, [] { QCoreApplication::exit(0); });
    // The exit queued just above is handled by this exec, which then returns.
    QCoreApplication::exec();
    QElapsedTimer clock;
    clock.start();
    // A short wait after the exit must last its full 20 ms, not end at once from the earlier exit.
    DelayWithEvents(20);
    QVERIFY2(clock.elapsed() > 20, "waits no longer wait after the exit");
}

void WindowServicesTest::workersRunWithStopFlagsAndAreJoined() {
    constexpr int kWorkers = 3;
    std::atomic<int> started{0};
    std::atomic<int> sawStop{0};
    std::atomic<int> distinctFlags{0};
    // Holds the stop flag of the first worker to start; each later worker seeing a different flag
    // adds one to distinctFlags, so kWorkers - 1 means every worker got its own flag.
    std::atomic<const std::atomic<bool>*> firstFlag{nullptr};
    {
        WorkerSet workers;
        for (int i = 0; i < kWorkers; ++i) {
            QVERIFY(workers.StartWorker([&](const std::atomic<bool>& stop) {
                const std::atomic<bool>* flag = &stop;
                const std::atomic<bool>* expected = nullptr;
                // Stores the flag if none is stored yet; otherwise expected receives the stored
                // flag, and a different one counts as distinct.
                if (!firstFlag.compare_exchange_strong(expected, flag) && expected != flag) {
                    distinctFlags.fetch_add(1);
                }
                started.fetch_add(1);
                // Bounded so a flag never set fails the test instead of hanging it.
                for (int tick = 0; tick < 10000 && !StopRequested(&stop); ++tick) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (StopRequested(&stop)) {
                    sawStop.fetch_add(1);
                }
            }));
        }
        QTRY_COMPARE(started.load(), kWorkers);
        QCOMPARE(workers.RunningWorkers(), kWorkers);
        // Sets every worker's flag and waits for all of them; the checks after it need each loop
        // to have seen its flag.
        workers.StopAndJoinWorkers();
        QCOMPARE(sawStop.load(), kWorkers);
        QCOMPARE(distinctFlags.load(), kWorkers - 1);
        QCOMPARE(workers.RunningWorkers(), 0);

        bool ranAfterStop = false;
        // After StopAndJoinWorkers the set refuses new work: StartWorker returns false and the
        // body never runs.
        QVERIFY(!workers.StartWorker([&](const std::atomic<bool>&) { ranAfterStop = true; }));
        QVERIFY(!ranAfterStop);
    }
    // The set's destructor joins what is still running.
    std::atomic<bool> stopped{false};
    {
        WorkerSet workers;
        QVERIFY(workers.StartWorker([&](const std::atomic<bool>& stop) {
            for (int tick = 0; tick < 10000 && !StopRequested(&stop); ++tick) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // True only if the loop ended because of the flag and not because the 10000-tick bound
            // ran out, so the check after the scope tells the destructor stopped the worker.
            stopped = StopRequested(&stop);
        }));
    }
    QVERIFY(stopped.load());
}

void WindowServicesTest::finishedWorkersAreReaped() {
    WorkerSet workers;
    std::atomic<int> ran{0};
    // Twenty workers that finish at once.
    for (int i = 0; i < 20; ++i) {
        QVERIFY(workers.StartWorker([&](const std::atomic<bool>&) { ran.fetch_add(1); }));
    }
    QTRY_COMPARE(ran.load(), 20);
    // RunningWorkers must fall to zero without any join, so finished threads are removed from the
    // count as they end.
    QTRY_COMPARE(workers.RunningWorkers(), 0);
}

void WindowServicesTest::currentDirectory() {
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // A folder name with Chinese and a space; CurrentDirectory returns it as code-page Text,
    // converted back to UTF-8 for the comparison.
    const QString chinese = temporary.path() + U("/音频 目录");
    QVERIFY(QDir().mkpath(chinese));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(chinese));
    const Text current = CurrentDirectory();
    // The previous directory is restored before any comparison, so a failing check does not leave
    // the process inside the temporary folder.
    QVERIFY(QDir::setCurrent(previous));
    // Compared with the canonical path, since the temporary folder's path may pass through a
    // symbolic link.
    QCOMPARE(QString::fromStdString(TextToUtf8(current)), QDir(chinese).canonicalPath());
    // The returned path has no trailing separator.
    QCOMPARE(current.back() == '/', false);
}

void WindowServicesTest::currentDirectoryGoneIsEmpty() {
    QTemporaryDir temporary;
    const QString doomed = temporary.path() + U("/gone");
    QVERIFY(QDir().mkpath(doomed));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(doomed));
    // The folder is removed while it is the current directory, so the working directory no longer
    // exists.
    QVERIFY(QDir().rmdir(doomed));
    const Text current = CurrentDirectory();
    QVERIFY(QDir::setCurrent(previous));
    // In that case CurrentDirectory gives empty text.
    QCOMPARE(QByteArray::fromStdString(current), QByteArray());
}

void WindowServicesTest::writeBytesToFile_data() {
    QTest::addColumn<QString>("name");         // UTF-8, relative to a fresh temporary folder
    QTest::addColumn<QByteArray>("existing");  // content already there; null: no file
    QTest::addColumn<int>("mode");             // the existing file's permissions; -1: as created
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("content");  // what the name holds afterwards; null: no file

    // Zero bytes, high bytes and CR LF, so any text-mode or zero-terminated handling would change
    // the content read back.
    const QByteArray binary("\x00\xFF\x80\r\n\x00z", 7);
    QTest::newRow("new file with a Chinese name") << U("32BT----2026年12月11日 02时05分.MP3")
                                                  << QByteArray() << -1 << binary << true << binary;
    // 4096 old bytes replaced by three: the file must be truncated, not overwritten in place.
    QTest::newRow("longer file replaced by shorter bytes")
        << U("音频.MP3") << QByteArray(4096, 'x') << -1 << QByteArray("abc") << true
        << QByteArray("abc");
    QTest::newRow("empty bytes give an empty file")
        << U("空.MP3") << QByteArray("old") << -1 << QByteArray() << true << QByteArray("");
    // Mode 0640 must survive the replacement, as the stat check after the write compares.
    QTest::newRow("replaced file keeps its permissions")
        << U("私有.MP3") << QByteArray("old") << 0640 << QByteArray("new") << true
        << QByteArray("new");
    // Mode 0444 gives no write permission, so the write reports failure and the old bytes remain.
    QTest::newRow("read-only file is left as it is")
        << U("只读.MP3") << QByteArray("keep") << 0444 << QByteArray("new") << false
        << QByteArray("keep");
    QTest::newRow("file without any write permission is left as it is")
        << U("锁定.MP3") << QByteArray("keep") << 0 << QByteArray("new") << false
        << QByteArray("keep");
    // The longest names a file system takes are 255 bytes: a temporary name beside this one
    // must fit too.
    QTest::newRow("name of 250 bytes") << QString(246, 'n') + ".MP3" << QByteArray() << -1
                                       << QByteArray("abc") << true << QByteArray("abc");
    // 251 + 4 makes a 255-byte name, the longest; the write must still succeed over an existing
    // file.
    QTest::newRow("name of 255 bytes replacing a file")
        << QString(251, 'n') + ".MP3" << QByteArray("old") << -1 << QByteArray("abc") << true
        << QByteArray("abc");
    // An empty name gives an empty path and an empty Text, and the write fails.
    QTest::newRow("empty name") << QString() << QByteArray() << -1 << QByteArray("abc") << false
                                << QByteArray();
    // The parent folder does not exist, so nothing is created.
    QTest::newRow("missing folder")
        << U("没有/音频.MP3") << QByteArray() << -1 << QByteArray("abc") << false << QByteArray();
    // A name ending in a separator names a folder, not a file, so nothing is written.
    QTest::newRow("name ends with a separator")
        << U("目录/") << QByteArray() << -1 << QByteArray("abc") << false << QByteArray();
}

void WindowServicesTest::writeBytesToFile() {
    QFETCH(QString, name);
    QFETCH(QByteArray, existing);
    QFETCH(int, mode);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QByteArray, content);

    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // An empty name stays an empty path instead of becoming the temporary folder itself.
    const QString path = name.isEmpty() ? QString() : temporary.path() + "/" + name;
    const std::string nativePath = path.toStdString();
    // A null existing array means no file is made first; an empty but non-null one would still
    // create an empty file.
    if (!existing.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(existing);
        file.close();
        if (mode >= 0) {
            // The mode is changed only after the starting content is written, so even the 0 and
            // 0444 rows get their old bytes.
            QCOMPARE(::chmod(nativePath.c_str(), static_cast<mode_t>(mode)), 0);
        }
    }
    // WriteBytesToFile takes its name as code-page Text, so the UTF-8 path is converted first.
    const Text gbkName = Utf8ToText(nativePath);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    // An empty QByteArray gives a span of size 0.
    QCOMPARE(WriteBytesToFile(gbkName, {data, static_cast<std::size_t>(bytes.size())}), ok);

    if (content.isNull()) {
        // After a failed write to a new name, no file may exist at the path.
        QVERIFY(path.isEmpty() || !QFileInfo(path).isFile());
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
    if (mode >= 0) {
        struct stat after {};
        QCOMPARE(::stat(nativePath.c_str(), &after), 0);
        // Only the permission bits are compared with the mode the row set.
        QCOMPARE(int(after.st_mode & 0777), mode);
    }
    // Nothing is left behind beside the file.
    const QStringList entries =
        QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // At most the target itself remains, so no temporary file from the write is left in the
    // folder.
    QVERIFY2(entries.size() <= 1, qPrintable(entries.join(", ")));
}

void WindowServicesTest::writeBytesToFileLeavesOtherKindsAlone() {
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString folder = temporary.path() + U("/目录.MP3");
    QVERIFY(QDir().mkpath(folder));
    const QString link = temporary.path() + U("/链接.MP3");
    // A symbolic link to the folder, also under a file-like name.
    QVERIFY(QFile::link(folder, link));
    const std::uint8_t data[] = {'a', 'b', 'c'};
    for (const QString& name : {folder, link}) {
        // Writing to a folder or to a link must fail and leave each of them as it is.
        QVERIFY(!WriteBytesToFile(Utf8ToText(name.toStdString()), data));
    }
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(QFileInfo(link).isSymLink());
    // Exactly the two entries remain: no file was made beside them or in place of the link.
    QCOMPARE(QDir(temporary.path())
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                 .size(),
             2);
}

QTEST_MAIN(WindowServicesTest)
#include "WindowServicesTest.moc"
