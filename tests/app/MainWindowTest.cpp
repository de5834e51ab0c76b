/*
 * Drives MainWindow under Qt Test with the offline test configuration. Before each test, init
 * creates a shared state and shows a fresh window; after it, cleanup stops the window's workers,
 * destroys the window and then releases the state, in that order. Tests find widgets by their form
 * names, which are their object names, check their kinds, places, texts and looks, click radios
 * and buttons, and read the results back from the shared state or through the window services,
 * whose message boxes are answered in advance. One test works on a shared state alone, and one
 * closes and rebuilds the window itself so that cleanup still has one to tear down.
 */
#include <QAbstractButton>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <memory>

#include "app/Controls.h"
#include "app/MainWindow.h"
#include "app/SharedState.h"
#include "app/core/AppConfig.h"
#include "tests/app/TestConfig.h"
#include "text/CodePage.h"

using namespace qubrelo;

namespace {

// The test's literals are UTF-8, so the Chinese names and texts are decoded as such.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

QString Name(std::string_view name) {
    // A string_view need not end in a null, so its size is passed along with its data.
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// Tries edit, label and button in turn; any other widget gives an empty string.
QString WidgetText(const QWidget* widget) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        return edit->text();
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    return {};
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void initialControls_data();
    void initialControls();
    void windowPlaceCaptionAndState();
    void labelLooks_data();
    void labelLooks();
    void labelsShowTextAsItIs();
    void chineseTextIsDrawnInLabelColours();
    void radioClicksChooseBitrate_data();
    void radioClicksChooseBitrate();
    void buttonsRunTheirHandlers_data();
    void buttonsRunTheirHandlers();
    void sharedStateLifecycle();
    void closingWithoutLookupReleasesEmptyState();

  private:
    // The first child whose object name is the form name, or null when there is none.
    QWidget* Control(std::string_view name) const {
        return window_->findChild<QWidget*>(Name(name));
    }

    std::unique_ptr<SharedState> state_;
    std::unique_ptr<MainWindow> window_;
};

void MainWindowTest::init() {
    state_ = CreateSharedState();
    // A nonzero start, so that windowPlaceCaptionAndState seeing 0 shows the window reset it.
    state_->selectedBitrate = 3;  // the created handler resets it
    window_ = std::make_unique<MainWindow>(OfflineTestConfig(), *state_);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void MainWindowTest::cleanup() {
    // Workers stop before the window goes, and the window goes before the state it was given is
    // released.
    window_->StopAndJoinWorkers();
    window_.reset();
    ReleaseSharedState(state_);
}

void MainWindowTest::initialControls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");

    const auto row = [](const char* name, const char* kind, QRect geometry, const char* text,
                        bool enabled) {
        QTest::newRow(name) << U(name) << QByteArray(kind) << geometry << U(text) << enabled;
    };
    // Thirteen rows, one per direct child the window has; the radios and 按钮1 and 按钮2 start
    // disabled.
    row("编辑框1", "QLineEdit", {4, 7, 252, 31}, "输入欲提取的M站地址", true);
    row("单选框1", "QRadioButton", {8, 50, 50, 22}, "32B", false);
    row("单选框2", "QRadioButton", {7, 73, 51, 22}, "64B", false);
    row("单选框3", "QRadioButton", {6, 97, 60, 22}, "128B", false);
    row("透明标签3", "QLabel", {65, 52, 25, 19}, "无", true);
    row("透明标签4", "QLabel", {64, 76, 25, 19}, "无", true);
    row("透明标签5", "QLabel", {65, 96, 25, 19}, "无", true);
    row("按钮1", "QPushButton", {93, 46, 160, 41}, "保存选中码率到根目录", false);
    row("按钮2", "QPushButton", {120, 93, 131, 32}, "下载初始码率到根", false);
    row("透明标签1", "QLabel", {6, 127, 245, 93}, "UPZanfey", true);
    row("标签1", "QLabel", {8, 240, 88, 24}, "当前版本3.1", true);
    row("按钮3", "QPushButton", {99, 242, 77, 18}, "检查更新", true);
    row("按钮4", "QPushButton", {176, 242, 77, 18}, "关于作者", true);
}

void MainWindowTest::initialControls() {
    QFETCH(QString, name);
    QFETCH(QByteArray, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    const QList<QWidget*> matches = window_->findChildren<QWidget*>(name);
    // Exactly one widget may carry each name, and it must be a direct child of the window.
    QCOMPARE(matches.size(), 1);
    QWidget* widget = matches.front();
    QCOMPARE(QByteArray(widget->metaObject()->className()), kind);
    QCOMPARE(widget->parentWidget(), window_.get());
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(WidgetText(widget), text);
    QCOMPARE(widget->isEnabled(), enabled);
    QVERIFY(widget->isVisible());
}

void MainWindowTest::windowPlaceCaptionAndState() {
    QVERIFY(window_->isWindow());
    QCOMPARE(window_->pos(), QPoint(50, 50));
    QCOMPARE(window_->size(), QSize(266, 303));
    QCOMPARE(window_->windowTitle(), U("Qubrelo-UPZanfey"));
    // Counts direct children only, so widgets nested inside the controls don't count.
    QCOMPARE(window_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 13);
    QCOMPARE(state_->selectedBitrate, 0);
    // The edit box's initial text ran no link check.
    QCOMPARE(window_->Context().workers.RunningWorkers(), 0);
    QCOMPARE(state_->soundId, Text());
}

void MainWindowTest::labelLooks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("wrapped");
    QTest::addColumn<bool>("bold");
    // Only the status label sets a pixel size; the 无 labels keep the window's font.
    QTest::addColumn<int>("pixelSize");  // -1: the default font's
    QTest::addColumn<int>("alignment");
    const int top = int(Qt::AlignLeft | Qt::AlignTop);
    const int centred = int(Qt::AlignLeft | Qt::AlignVCenter);
    QTest::newRow("status label orange, bold, 32 px, wrapped")
        << U("透明标签1") << QColor(255, 128, 0) << true << true << 32 << top;
    for (const char* name : {"透明标签3", "透明标签4", "透明标签5"}) {
        QTest::newRow(name) << U(name) << QColor(255, 0, 0) << false << false << -1 << centred;
    }
}

void MainWindowTest::labelLooks() {
    QFETCH(QString, name);
    QFETCH(QColor, colour);
    QFETCH(bool, wrapped);
    QFETCH(bool, bold);
    QFETCH(int, pixelSize);
    QFETCH(int, alignment);
    auto* label = window_->findChild<QLabel*>(name);
    QVERIFY(label != nullptr);
    QCOMPARE(label->palette().color(QPalette::WindowText), colour);
    QCOMPARE(label->wordWrap(), wrapped);
    QCOMPARE(label->font().bold(), bold);
    if (pixelSize > 0) {
        // A set pixel size comes with bold weight; with none, the whole font must equal the
        // window's.
        QCOMPARE(label->font().pixelSize(), pixelSize);
        QCOMPARE(label->font().weight(), QFont::Bold);
    } else {
        QCOMPARE(label->font(), window_->font());
    }
    QCOMPARE(int(label->alignment()), alignment);
    // No background of its own: the window shows through.
    QVERIFY(!label->autoFillBackground());
}

void MainWindowTest::labelsShowTextAsItIs() {
    const QList<QLabel*> labels = window_->findChildren<QLabel*>();
    // Five labels: the four transparent ones and 标签1.
    QCOMPARE(labels.size(), 5);
    for (QLabel* label : labels) {
        // Plain text, so no label treats its text as rich-text markup.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
}

void MainWindowTest::chineseTextIsDrawnInLabelColours() {
    // Without a Chinese font the glyphs can't be drawn, so the test fails early and says why
    // instead of miscounting pixels.
    QVERIFY2(!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty(),
             "no font for Chinese text is installed");
    const QImage shot = window_->grab().toImage();
    // Pixels near the colour: anti-aliased strokes blend into the window's background.
    const auto countColour = [&](std::string_view name, QColor colour) {
        const QRect area = Control(name)->geometry();
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor pixel = shot.pixelColor(x, y);
                // Sum of the channel differences: a pixel (230, 20, 10) is 25 + 20 + 10 = 55 from
                // red and counts, since it is under 60.
                const int distance = std::abs(pixel.red() - colour.red()) +
                                     std::abs(pixel.green() - colour.green()) +
                                     std::abs(pixel.blue() - colour.blue());
                count += distance < 60 ? 1 : 0;
            }
        }
        return count;
    };
    for (std::string_view label : {controls::kLabel32, controls::kLabel64, controls::kLabel128}) {
        // The small 无 labels need more than 5 such pixels, the larger status label more than 20.
        QVERIFY2(countColour(label, QColor(255, 0, 0)) > 5, "无 is not drawn in red");
    }
    QVERIFY2(countColour(controls::kStatusLabel, QColor(255, 128, 0)) > 20,
             "the status text is not drawn in orange");
    // The window's own background shows around the strokes.
    const QRect status = Control(controls::kStatusLabel)->geometry();
    // A corner pixel of the status label must be the window's own background, which shows that the
    // label paints none.
    QCOMPARE(shot.pixelColor(status.right() - 1, status.bottom() - 1),
             window_->palette().color(QPalette::Window));
}

void MainWindowTest::radioClicksChooseBitrate_data() {
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<bool>("enableFirst");
    QTest::addColumn<int>("expected");
    QTest::newRow("32") << QStringList{U("单选框1")} << true << 1;
    QTest::newRow("64") << QStringList{U("单选框2")} << true << 2;
    QTest::newRow("128") << QStringList{U("单选框3")} << true << 3;
    // Each click replaces the earlier choice rather than adding to it.
    QTest::newRow("64 then 32 keeps the last")
        << QStringList{U("单选框2"), U("单选框1")} << true << 1;
    QTest::newRow("a second click on the same radio")
        << QStringList{U("单选框3"), U("单选框3")} << true << 3;
    // With the radios left disabled as they start, clicking changes nothing and the bitrate keeps
    // the 0 set at creation.
    QTest::newRow("disabled radios take no click") << QStringList{U("单选框2")} << false << 0;
}

void MainWindowTest::radioClicksChooseBitrate() {
    QFETCH(QStringList, clicks);
    QFETCH(bool, enableFirst);
    QFETCH(int, expected);
    if (enableFirst) {
        for (std::string_view radio :
             {controls::kRadio32, controls::kRadio64, controls::kRadio128}) {
            // Radios start disabled, so they are enabled through the window services as the
            // program itself would.
            window_->Context().window.SetControlProperty(radio, ControlProperty::Disabled, false);
        }
    }
    for (const QString& name : clicks) {
        auto* radio = window_->findChild<QRadioButton*>(name);
        QVERIFY(radio != nullptr);
        // Near the left edge: the middle of a wide radio button can miss its toggle area.
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
    }
    QCOMPARE(state_->selectedBitrate, expected);
}

void MainWindowTest::buttonsRunTheirHandlers_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("boxTitle");    // empty: no box
    QTest::addColumn<QString>("statusText");  // what 透明标签1 shows afterwards
    // 按钮1 with no bitrate chosen shows no box and only changes the status text.
    QTest::newRow("按钮1 without a bitrate") << U("按钮1") << QString() << U("请选择码率！~呜呜呜");
    QTest::newRow("按钮2 answered Cancel")
        << U("按钮2") << U("确认下载初始码率么") << U("UPZanfey");
    // The configuration's update host is a closed loopback port.
    QTest::newRow("按钮3 with the host unreachable")
        << U("按钮3") << U("目前更新状态") << U("UPZanfey");
    QTest::newRow("按钮4") << U("按钮4") << U("欢迎关注UP主") << U("UPZanfey");
}

void MainWindowTest::buttonsRunTheirHandlers() {
    QFETCH(QString, button);
    QFETCH(QString, boxTitle);
    QFETCH(QString, statusText);
    WindowServices& services = window_->Context().window;
    // The two save buttons start disabled, so both are enabled before any click.
    for (std::string_view name : {controls::kSaveSelectedButton, controls::kSaveSourceButton}) {
        services.SetControlProperty(name, ControlProperty::Disabled, false);
    }
    // The next message box is answered Cancel without showing, and each box answered this way is
    // recorded for the check below.
    services.AnswerNextMessageBox(kMessageBoxResultCancel);
    auto* pushButton = window_->findChild<QPushButton*>(button);
    QVERIFY(pushButton != nullptr);

    QTest::mouseClick(pushButton, Qt::LeftButton);

    const std::vector<ShownMessageBox> boxes = services.AnsweredMessageBoxes();
    if (boxTitle.isEmpty()) {
        QCOMPARE(boxes.size(), std::size_t{0});
    } else {
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(TextToUtf8(boxes[0].title)), boxTitle);
    }
    QCOMPARE(WidgetText(Control(controls::kStatusLabel)), statusText);
    // No button's handler changes the chosen bitrate.
    QCOMPARE(state_->selectedBitrate, 0);
}

void MainWindowTest::sharedStateLifecycle() {
    // A state made outside the window, on its own, starts empty in every slot.
    std::unique_ptr<SharedState> state = CreateSharedState();
    QVERIFY(state != nullptr);
    QCOMPARE(state->selectedBitrate, 0);
    QCOMPARE(state->soundId, Text());
    QCOMPARE(state->CopyLastSoundReply(), Text());
    QCOMPARE(state->CopySoundRecord(), SoundRecord{});
    for (Slot slot : kAllSlots) {
        QCOMPARE(state->CopySlot(slot).availability, Text());
        QCOMPARE(state->CopyUrl(slot), Text());
    }

    SoundRecord record;
    record.availability[Slot::Kbps64] = Utf8ToText("真");
    record.urls[Slot::Kbps64] = "http://static/64.mp3";
    bool ranUnderLock = false;
    // The callback has to run within StoreLookupResult, before it returns.
    state->StoreLookupResult("{}", record, [&] { ranUnderLock = true; });
    QVERIFY(ranUnderLock);
    QCOMPARE(state->CopyLastSoundReply(), Text("{}"));
    QCOMPARE(state->CopyUrl(Slot::Kbps64), Text("http://static/64.mp3"));
    QCOMPARE(state->CopySlot(Slot::Kbps64).availability, Utf8ToText("真"));
    // Only the 64 kbps slot was filled; the 32 kbps slot stays empty.
    QCOMPARE(state->CopyUrl(Slot::Kbps32), Text());
    ReleaseSharedState(state);
}

void MainWindowTest::closingWithoutLookupReleasesEmptyState() {
    QVERIFY(window_->close());
    QVERIFY(!window_->isVisible());
    // Once the window is closed, no worker can start.
    QVERIFY(!window_->Context().workers.StartWorker([] {}));  // no lookup starts after close
    window_.reset();
    // With no lookup ever run, the state's sound record stays at its default.
    QCOMPARE(state_->CopySoundRecord(), SoundRecord{});
    ReleaseSharedState(state_);
    // Releasing the state also clears the pointer it was given.
    QVERIFY(state_ == nullptr);
    // cleanup() needs a window again.
    state_ = CreateSharedState();
    window_ = std::make_unique<MainWindow>(OfflineTestConfig(), *state_);
}

// Generates main, which runs every private slot as a test with init and cleanup around each one.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
