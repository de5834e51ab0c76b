/*
 * Tests the offline MainWindow widget by widget. init creates the shared state before a shown
 * window that uses it, and cleanup stops and joins the workers, destroys the window, then releases
 * the state, the reverse of that order. Tests compare the built widgets against a literal table
 * and against form::MainForm: geometry, texts, fonts, colours, accessibility and buddies. They
 * drive clicks, keys and focus, and WindowServices answers message boxes and records them in place
 * of a person. ClockForTheTest puts a TestEventClock in for a single test, so typed text's link
 * checks pass without real waiting.
 */
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "app/core/AppConfig.h"
#include "app/window/Controls.h"
#include "app/window/Form.h"
#include "app/window/SharedState.h"
#include "app/window/view/posix/MainWindow.h"
#include "tests/app/window/TestConfig.h"
#include "tests/app/window/TestEventClock.h"
#include "text/CodePage.h"

using namespace qubrelo;

namespace {

// Lets the Chinese control names and texts be written as UTF-8 literals.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Uses the view's size, as a string_view need not end in a null byte.
QString Name(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// QLineEdit and QLabel are not QAbstractButton, so the order of the checks does not matter; any
// other widget gives an empty string.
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

// A test clock for the window's waits during one test; the window outlives it.
class ClockForTheTest {
  public:
    // Installs the clock as soon as the object is built, so it covers everything the test does
    // afterwards.
    explicit ClockForTheTest(MainWindow& window) : window_(window) {
        window_.Context().window.UseEventClock(&clock_);
    }
    // Removes the pointer again, so the window never refers to clock_ after clock_ is destroyed.
    ~ClockForTheTest() { window_.Context().window.UseEventClock(nullptr); }
    // A copy would remove the clock a second time in its destructor, so copying is not allowed.
    ClockForTheTest(const ClockForTheTest&) = delete;
    ClockForTheTest& operator=(const ClockForTheTest&) = delete;

  private:
    MainWindow& window_;
    testing::TestEventClock clock_;
};

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void initialControls_data();
    void initialControls();
    void windowPlaceCaptionAndState();
    void controlsFollowTheForm_data();
    void controlsFollowTheForm();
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

    void radioCirclesStandInOneColumn();
    void accessibleNamesAndDescriptions_data();
    void accessibleNamesAndDescriptions();
    void marksLabelTheirRadioButtons();
    void qtTextsAreChinese();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void closeKeysCloseTheWindow_data();
    void closeKeysCloseTheWindow();
    void focusSelectsThePrompt_data();
    void focusSelectsThePrompt();

  private:
    // Returns null when no child has that name; callers that dereference it expect the name to
    // exist.
    QWidget* Control(std::string_view name) const {
        return window_->findChild<QWidget*>(Name(name));
    }

    std::unique_ptr<SharedState> state_;
    std::unique_ptr<MainWindow> window_;
};

void MainWindowTest::init() {
    state_ = CreateSharedState();
    state_->selectedBitrate = 3;  // the created handler resets it
    window_ = std::make_unique<MainWindow>(OfflineTestConfig(), *state_);
    window_->show();
    // Geometry, visibility and grab are read only after the window is really shown.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void MainWindowTest::cleanup() {
    // Workers are stopped and joined while the window and the state both still exist.
    window_->StopAndJoinWorkers();
    window_.reset();
    // The state is released only after the window that uses it is gone.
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
    row("编辑框1", "QLineEdit", {4, 7, 252, 31}, "输入欲提取的M站地址", true);
    // One left edge for the three, so that their circles stand in one column.
    row("单选框1", "QRadioButton", {7, 50, 50, 22}, "32B", false);
    row("单选框2", "QRadioButton", {7, 73, 51, 22}, "64B", false);
    row("单选框3", "QRadioButton", {7, 97, 60, 22}, "128B", false);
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
    // Searching by name also proves that the name is unique among all descendants.
    const QList<QWidget*> matches = window_->findChildren<QWidget*>(name);
    QCOMPARE(matches.size(), 1);
    QWidget* widget = matches.front();
    QCOMPARE(QByteArray(widget->metaObject()->className()), kind);
    QCOMPARE(widget->parentWidget(), window_.get());
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(WidgetText(widget), text);
    QCOMPARE(widget->isEnabled(), enabled);
    // isVisible needs the window shown, which init waits for.
    QVERIFY(widget->isVisible());
}

void MainWindowTest::windowPlaceCaptionAndState() {
    QVERIFY(window_->isWindow());
    // The form places the window at (50, 50) with a fixed 266 by 303 client area.
    QCOMPARE(window_->pos(), QPoint(50, 50));
    QCOMPARE(window_->size(), QSize(266, 303));
    QCOMPARE(window_->windowTitle(), U("Qubrelo-UPZanfey"));
    // 13 direct children, one for each row of initialControls_data.
    QCOMPARE(window_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 13);
    // init set the bitrate to 3, so a 0 here shows the created handler ran.
    QCOMPARE(state_->selectedBitrate, 0);
    // The edit box's initial text ran no link check.
    QCOMPARE(window_->Context().workers.RunningWorkers(), 0);
    // The edit box's initial text stores no sound id.
    QCOMPARE(state_->soundId, Text());
}

// What the window's builder made of each row of the form, read back from the widgets.
void MainWindowTest::controlsFollowTheForm_data() {
    QTest::addColumn<int>("row");
    const form::Window& form = form::MainForm();
    for (std::size_t row = 0; row < form.controls.size(); ++row) {
        // The name is copied into a std::string for its null-terminated c_str, which newRow copies
        // at once.
        QTest::newRow(std::string(form.controls[row].name).c_str()) << int(row);
    }
}

void MainWindowTest::controlsFollowTheForm() {
    QFETCH(int, row);
    const form::Window& form = form::MainForm();
    const form::Control& control = form.controls[std::size_t(row)];
    QCOMPARE(window_->windowTitle(), Name(form.caption));
    QCOMPARE(window_->pos(), QPoint(form.left, form.top));
    QCOMPARE(window_->size(), QSize(form.clientWidth, form.clientHeight));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(window_->minimumSize(), window_->maximumSize());

    // Made in the form's order, which is the order of Tab and of stacking.
    const QList<QWidget*> children =
        window_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(children.size(), qsizetype(form.controls.size()));
    // Indexing by row depends on the builder making the children in the form's order.
    QWidget* widget = children[row];
    QCOMPARE(widget->objectName(), Name(control.name));

    // Both label kinds become a plain QLabel; a form kind missing from this table leaves the class
    // unchecked.
    const std::pair<form::Kind, const QMetaObject*> classes[] = {
        {form::Kind::Edit, &QLineEdit::staticMetaObject},
        {form::Kind::RadioButton, &QRadioButton::staticMetaObject},
        {form::Kind::PushButton, &QPushButton::staticMetaObject},
        {form::Kind::Label, &QLabel::staticMetaObject},
        {form::Kind::TransparentLabel, &QLabel::staticMetaObject}};
    for (const auto& [kind, metaObject] : classes) {
        if (kind == control.kind) {
            // The metaObject pointers must be equal, so a subclass of the expected class fails the
            // check.
            QCOMPARE(widget->metaObject(), metaObject);
        }
    }
    const form::Rect& rect = control.rect;
    QCOMPARE(widget->geometry(), QRect(rect.x, rect.y, rect.width, rect.height));
    QCOMPARE(WidgetText(widget), Name(control.text));
    QCOMPARE(widget->isEnabled(), control.enabled);
    QCOMPARE(widget->isVisible(), control.visible);
    if (const auto* radio = qobject_cast<QRadioButton*>(widget)) {
        QCOMPARE(radio->isChecked(), control.checked);
    }
    if (const auto* button = qobject_cast<QPushButton*>(widget)) {
        // autoDefault lets Return or Enter press a focused push button, as
        // enterPressesTheFocusedButton checks.
        QVERIFY(button->autoDefault());
    }

    const QFont font = widget->font();
    // A control with no font settings keeps the window's font unchanged.
    if (control.font.families.empty() && control.font.pixelSize == 0 && control.font.weight == 0) {
        QCOMPARE(font, window_->font());
    }
    // Each font setting is checked only when the form gives it, so a partial setting is checked
    // only in the parts it names.
    if (!control.font.families.empty()) {
        QCOMPARE(font.families().size(), qsizetype(control.font.families.size()));
        for (std::size_t i = 0; i < control.font.families.size(); ++i) {
            QCOMPARE(font.families()[qsizetype(i)], Name(control.font.families[i]));
        }
    }
    if (control.font.pixelSize > 0) {
        QCOMPARE(font.pixelSize(), control.font.pixelSize);
    }
    if (control.font.weight > 0) {
        QCOMPARE(int(font.weight()), control.font.weight);
    }
    // Checked only when the form names a colour, after ColourFromReference turns it into a QColor.
    if (control.textColour) {
        QCOMPARE(widget->palette().color(QPalette::WindowText),
                 ColourFromReference(*control.textColour));
    }

    if (const auto* label = qobject_cast<QLabel*>(widget)) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->wordWrap(), control.wordWrap);
        // Labels are always left-aligned; only TopLeft puts the text at the top, and every other
        // form alignment centres it vertically.
        const Qt::Alignment vertical =
            control.align == form::Align::TopLeft ? Qt::AlignTop : Qt::AlignVCenter;
        QCOMPARE(label->alignment(), Qt::AlignLeft | vertical);
        const bool transparent = control.kind == form::Kind::TransparentLabel;
        // Only the transparent kind has a translucent background, yet no label fills its own
        // background.
        QCOMPARE(label->testAttribute(Qt::WA_TranslucentBackground), transparent);
        QVERIFY(!label->autoFillBackground());
        // An empty labelFor means the label has no buddy; otherwise the buddy is the control with
        // that name.
        QCOMPARE(label->buddy(), control.labelFor.empty() ? nullptr : Control(control.labelFor));
    }

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible != nullptr);
    // An empty name or description in the form leaves that text unchecked.
    if (!control.accessibleName.empty()) {
        QCOMPARE(accessible->text(QAccessible::Name), Name(control.accessibleName));
    }
    if (!control.description.empty()) {
        QCOMPARE(accessible->text(QAccessible::Description), Name(control.description));
    }
}

void MainWindowTest::labelLooks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("wrapped");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<int>("pixelSize");  // -1: the default font's
    QTest::addColumn<int>("alignment");
    const int top = int(Qt::AlignLeft | Qt::AlignTop);
    const int centred = int(Qt::AlignLeft | Qt::AlignVCenter);
    // The status label's row: orange, bold, 32 px, wrapped and aligned to the top.
    QTest::newRow("status label orange, bold, 32 px, wrapped")
        << U("透明标签1") << QColor(255, 128, 0) << true << true << 32 << top;
    // The three bitrate marks share one row shape: red, default font and vertically centred.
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
    // A given pixel size also implies the bold weight; otherwise the whole font must equal the
    // window's.
    if (pixelSize > 0) {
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
    // Five labels in all. Plain text makes any markup in a text show as written.
    QCOMPARE(labels.size(), 5);
    for (QLabel* label : labels) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
}

void MainWindowTest::chineseTextIsDrawnInLabelColours() {
    // With no Chinese font the strokes would not be drawn, so the test fails with this reason
    // instead of a colour count.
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
                const int distance = std::abs(pixel.red() - colour.red()) +
                                     std::abs(pixel.green() - colour.green()) +
                                     std::abs(pixel.blue() - colour.blue());
                count += distance < 60 ? 1 : 0;
            }
        }
        return count;
    };
    for (std::string_view label : {controls::kLabel32, controls::kLabel64, controls::kLabel128}) {
        // More than five near-red pixels in each mark's area show its initial text is drawn in
        // red.
        QVERIFY2(countColour(label, QColor(255, 0, 0)) > 5, "无 is not drawn in red");
    }
    QVERIFY2(countColour(controls::kStatusLabel, QColor(255, 128, 0)) > 20,
             "the status text is not drawn in orange");
    // The window's own background shows around the strokes.
    const QRect status = Control(controls::kStatusLabel)->geometry();
    // A pixel just inside the status label's corner, away from the text, must match the window's
    // background colour.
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
    QTest::newRow("64 then 32 keeps the last")
        << QStringList{U("单选框2"), U("单选框1")} << true << 1;
    QTest::newRow("a second click on the same radio")
        << QStringList{U("单选框3"), U("单选框3")} << true << 3;
    // The radios start disabled, so without enabling them the click changes nothing and the
    // bitrate stays 0.
    QTest::newRow("disabled radios take no click") << QStringList{U("单选框2")} << false << 0;
}

void MainWindowTest::radioClicksChooseBitrate() {
    QFETCH(QStringList, clicks);
    QFETCH(bool, enableFirst);
    QFETCH(int, expected);
    if (enableFirst) {
        for (std::string_view radio :
             {controls::kRadio32, controls::kRadio64, controls::kRadio128}) {
            // A false Disabled value enables the radio.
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
    // With no bitrate chosen, the first button shows no box and writes the error text to the
    // status label instead.
    QTest::newRow("按钮1 without a bitrate") << U("按钮1") << QString() << U("请选择码率！~呜呜呜");
    // After Cancel, the status label keeps its initial text.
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
    for (std::string_view name : {controls::kSaveSelectedButton, controls::kSaveSourceButton}) {
        services.SetControlProperty(name, ControlProperty::Disabled, false);
    }
    // The next box gets Cancel as its answer, so the click returns without a person answering it.
    services.AnswerNextMessageBox(kMessageBoxResultCancel);
    auto* pushButton = window_->findChild<QPushButton*>(button);
    QVERIFY(pushButton != nullptr);

    // The mouseClick returns after the button's handler has run, so the checks that follow see its
    // result.
    QTest::mouseClick(pushButton, Qt::LeftButton);

    // Records the boxes that were answered, so the test can tell whether the handler asked
    // anything.
    const std::vector<ShownMessageBox> boxes = services.AnsweredMessageBoxes();
    if (boxTitle.isEmpty()) {
        QCOMPARE(boxes.size(), std::size_t{0});
    } else {
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(TextToUtf8(boxes[0].title)), boxTitle);
    }
    QCOMPARE(WidgetText(Control(controls::kStatusLabel)), statusText);
    // No button changes the chosen bitrate.
    QCOMPARE(state_->selectedBitrate, 0);
}

void MainWindowTest::sharedStateLifecycle() {
    std::unique_ptr<SharedState> state = CreateSharedState();
    QVERIFY(state != nullptr);
    QCOMPARE(state->selectedBitrate, 0);
    QCOMPARE(state->soundId, Text());
    QCOMPARE(state->CopyLastSoundReply(), Text());
    // A new state compares equal to a default-constructed SoundRecord.
    QCOMPARE(state->CopySoundRecord(), SoundRecord{});
    for (Slot slot : kAllSlots) {
        QCOMPARE(state->CopySlot(slot).availability, Text());
        QCOMPARE(state->CopyUrl(slot), Text());
    }

    SoundRecord record;
    record.availability[Slot::Kbps64] = Utf8ToText("真");
    record.urls[Slot::Kbps64] = "http://static/64.mp3";
    bool ranUnderLock = false;
    // The callback runs during the store; the test checks only that it ran.
    state->StoreLookupResult("{}", record, [&] { ranUnderLock = true; });
    QVERIFY(ranUnderLock);
    QCOMPARE(state->CopyLastSoundReply(), Text("{}"));
    QCOMPARE(state->CopyUrl(Slot::Kbps64), Text("http://static/64.mp3"));
    QCOMPARE(state->CopySlot(Slot::Kbps64).availability, Utf8ToText("真"));
    // Slots missing from the stored record stay empty.
    QCOMPARE(state->CopyUrl(Slot::Kbps32), Text());
    ReleaseSharedState(state);
}

void MainWindowTest::closingWithoutLookupReleasesEmptyState() {
    QVERIFY(window_->close());
    QVERIFY(!window_->isVisible());
    // The trailing comment holds for the pool: once the window is closed, StartWorker returns
    // false.
    QVERIFY(!window_->Context().workers.StartWorker(
        [](const std::atomic<bool>&) {}));  // no lookup starts after close
    window_.reset();
    // With no lookup run, the state is still empty after the window is destroyed.
    QCOMPARE(state_->CopySoundRecord(), SoundRecord{});
    ReleaseSharedState(state_);
    // ReleaseSharedState leaves the caller's pointer null.
    QVERIFY(state_ == nullptr);
    // cleanup() needs a window again.
    state_ = CreateSharedState();
    window_ = std::make_unique<MainWindow>(OfflineTestConfig(), *state_);
}

void MainWindowTest::radioCirclesStandInOneColumn() {
    std::vector<int> lefts;
    for (std::string_view name : {controls::kRadio32, controls::kRadio64, controls::kRadio128}) {
        auto* radio = qobject_cast<QRadioButton*>(Control(name));
        QVERIFY(radio != nullptr);
        // The option is filled from the button and its text, so the style reports the indicator
        // rectangle for this very button.
        QStyleOptionButton option;
        option.initFrom(radio);
        option.text = radio->text();
        const QRect circle =
            radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
        QVERIFY(circle.isValid());
        // Mapping into window coordinates makes the three left edges comparable even though the
        // buttons' own rectangles differ.
        lefts.push_back(radio->mapTo(window_.get(), circle.topLeft()).x());
    }
    // In window coordinates, which every scale multiplies alike.
    QCOMPARE(lefts[1], lefts[0]);
    QCOMPARE(lefts[2], lefts[0]);
}

void MainWindowTest::accessibleNamesAndDescriptions_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    const auto row = [](const char* control, const char* name, const char* description) {
        QTest::newRow(control) << U(control) << U(name) << U(description);
    };
    // The box's prompt is its value, not its name.
    row("编辑框1", "声音页面链接", "粘贴声音页面的链接，程序会查询有哪些码率可以保存。");
    row("单选框1", "32B", "尚未查询该码率的文件。");
    row("单选框2", "64B", "尚未查询该码率的文件。");
    row("单选框3", "128B", "尚未查询该码率的文件。");
    row("按钮1", "保存选中码率到根目录", "保存上面选中的码率的音频文件。");
    row("按钮2", "下载初始码率到根", "确认后保存上传时的初始码率的音频文件。");
    row("按钮3", "检查更新", "查看程序的更新公告。");
    row("按钮4", "关于作者", "显示作者的联系方式。");
    // The status label has an accessible name but no description.
    row("透明标签1", "UPZanfey", "");
}

void MainWindowTest::accessibleNamesAndDescriptions() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QAccessibleInterface* widget =
        QAccessible::queryAccessibleInterface(window_->findChild<QWidget*>(control));
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->text(QAccessible::Name), name);
    QCOMPARE(widget->text(QAccessible::Description), description);
}

void MainWindowTest::marksLabelTheirRadioButtons() {
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {controls::kRadio32, controls::kLabel32},
        {controls::kRadio64, controls::kLabel64},
        {controls::kRadio128, controls::kLabel128}};
    for (const auto& [radio, label] : pairs) {
        QAccessibleInterface* radioInterface =
            QAccessible::queryAccessibleInterface(Control(radio));
        QAccessibleInterface* labelInterface =
            QAccessible::queryAccessibleInterface(Control(label));
        QVERIFY(radioInterface != nullptr && labelInterface != nullptr);
        // Exactly one label relation is allowed, and it must point at the mark beside the radio
        // button.
        const auto relations = radioInterface->relations(QAccessible::Label);
        QCOMPARE(relations.size(), 1);
        QCOMPARE(relations[0].first, labelInterface);
    }
}

// Qt's own texts speak the window's language: the buttons of a message box and the edit box's
// context menu, as assistive technology reads them.
void MainWindowTest::qtTextsAreChinese() {
    QStringList buttons;
    // ShowMessageBox blocks in the box's modal loop, so a timer firing inside that loop reads the
    // box's buttons and closes it.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [&buttons, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The timer keeps polling until the box becomes the active modal widget.
        if (box == nullptr) return;
        poll->stop();
        for (QAbstractButton* button : box->buttons()) {
            buttons << QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
        }
        // reject ends the modal loop, so ShowMessageBox returns.
        box->reject();
    });
    poll->start(10);
    window_->Context().window.ShowMessageBox(Utf8ToText("源音频的音源是音频上传时的初始码率"),
                                             kMessageBoxOkCancel);
    // The poll timer is deleted right away, so it cannot fire later while another test is running.
    delete poll;
    // Sorting makes the check independent of the button order the style uses.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{U("取消"), U("确定")}));

    auto* edit = qobject_cast<QLineEdit*>(Control(controls::kLinkEdit));
    // createStandardContextMenu gives the caller ownership, so unique_ptr frees the menu.
    std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
    QAccessibleInterface* items = QAccessible::queryAccessibleInterface(menu.get());
    QVERIFY(items != nullptr);
    QStringList names;
    for (int i = 0; i < items->childCount(); ++i) {
        names << items->child(i)->text(QAccessible::Name);
    }
    // Joining the names gives one string to search and to print if a check fails.
    const QString all = names.join('|');
    // Qt's translation writes the first as 撤消, a form of 撤销.
    for (const char* word : {"撤", "复制", "粘贴", "剪切"}) {
        QVERIFY2(all.contains(U(word)), qPrintable(all));
    }
    // No English item names may remain.
    QVERIFY2(!all.contains("Copy") && !all.contains("Paste"), qPrintable(all));
}

void MainWindowTest::enterPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("boxTitle");    // empty: no box
    QTest::addColumn<QString>("statusText");  // what 透明标签1 shows afterwards
    for (const auto& [key, keyName] :
         {std::pair{int(Qt::Key_Return), "Return"}, std::pair{int(Qt::Key_Enter), "Enter"}}) {
        QTest::addRow("%s on 按钮1", keyName)
            << U("按钮1") << key << QString() << U("请选择码率！~呜呜呜");
        QTest::addRow("%s on 按钮2", keyName)
            << U("按钮2") << key << U("确认下载初始码率么") << U("UPZanfey");
        QTest::addRow("%s on 按钮4", keyName)
            << U("按钮4") << key << U("欢迎关注UP主") << U("UPZanfey");
    }
}

void MainWindowTest::enterPressesTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QString, boxTitle);
    QFETCH(QString, statusText);
    WindowServices& services = window_->Context().window;
    for (std::string_view name : {controls::kSaveSelectedButton, controls::kSaveSourceButton}) {
        services.SetControlProperty(name, ControlProperty::Disabled, false);
    }
    services.AnswerNextMessageBox(kMessageBoxResultCancel);
    auto* pushButton = window_->findChild<QPushButton*>(button);
    QVERIFY(pushButton != nullptr);
    // The focus goes to the button, so the key reaches it directly.
    pushButton->setFocus(Qt::TabFocusReason);

    QTest::keyClick(pushButton, static_cast<Qt::Key>(key));

    const std::vector<ShownMessageBox> boxes = services.AnsweredMessageBoxes();
    QCOMPARE(boxes.size(), std::size_t{boxTitle.isEmpty() ? 0u : 1u});
    if (!boxTitle.isEmpty()) {
        QCOMPARE(QString::fromStdString(TextToUtf8(boxes[0].title)), boxTitle);
    }
    QCOMPARE(WidgetText(Control(controls::kStatusLabel)), statusText);
}

void MainWindowTest::closeKeysCloseTheWindow_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("closes");
    const int ctrl = int(Qt::ControlModifier);
    QTest::newRow("Ctrl+Q in the link box") << U("编辑框1") << int(Qt::Key_Q) << ctrl << true;
    QTest::newRow("Ctrl+W in the link box") << U("编辑框1") << int(Qt::Key_W) << ctrl << true;
    QTest::newRow("Ctrl+Q on a button") << U("按钮3") << int(Qt::Key_Q) << ctrl << true;
    QTest::newRow("Ctrl+W on a button") << U("按钮4") << int(Qt::Key_W) << ctrl << true;
    // A plain Q goes into the edit box as text, and the window stays open.
    QTest::newRow("Q alone is typed") << U("编辑框1") << int(Qt::Key_Q) << 0 << false;
    // The extra Shift means the keys no longer match Ctrl+W, so nothing closes.
    QTest::newRow("Ctrl+Shift+W is another key")
        << U("编辑框1") << int(Qt::Key_W) << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
}

void MainWindowTest::closeKeysCloseTheWindow() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, closes);
    const ClockForTheTest clock(*window_);  // a typed letter's link check passes at once
    window_->activateWindow();
    // The window must be active for the key presses to reach the focused widget.
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QWidget* target = window_->findChild<QWidget*>(focus);
    target->setFocus(Qt::TabFocusReason);

    QTest::keyClick(target, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(!window_->isVisible(), closes);
    if (closes) {
        // Closed as its close button closes it: no lookup starts any more.
        QVERIFY(!window_->Context().workers.StartWorker([](const std::atomic<bool>&) {}));
    }
}

void MainWindowTest::focusSelectsThePrompt_data() {
    QTest::addColumn<int>("reason");   // how the box takes the focus
    QTest::addColumn<bool>("edited");  // the prompt was changed before
    QTest::addColumn<bool>("selects");
    QTest::newRow("Tab") << int(Qt::TabFocusReason) << false << true;
    QTest::newRow("the window's first focus") << int(Qt::ActiveWindowFocusReason) << false << true;
    QTest::newRow("a click") << int(Qt::MouseFocusReason) << false << true;
    // Once the box holds anything other than the prompt, taking the focus selects nothing.
    QTest::newRow("a click after an edit") << int(Qt::MouseFocusReason) << true << false;
    QTest::newRow("the window's focus after an edit")
        << int(Qt::ActiveWindowFocusReason) << true << false;
}

void MainWindowTest::focusSelectsThePrompt() {
    QFETCH(int, reason);
    QFETCH(bool, edited);
    QFETCH(bool, selects);
    const ClockForTheTest clock(*window_);  // the link check's waits pass at once
    auto* edit = qobject_cast<QLineEdit*>(Control(controls::kLinkEdit));
    const QString prompt = U("输入欲提取的M站地址");
    if (edited) {
        // The text now differs from the prompt, so there is no prompt left to select.
        edit->setText(prompt + "x");
    }
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    // Focus starts on the about button, so the edit box really gains focus below.
    Control(controls::kAboutButton)->setFocus(Qt::TabFocusReason);
    QVERIFY(!edit->hasFocus());

    if (reason == Qt::MouseFocusReason) {
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() / 2, edit->height() / 2));
    } else {
        edit->setFocus(static_cast<Qt::FocusReason>(reason));
    }

    QVERIFY(edit->hasFocus());
    if (!selects) {
        // Lets any delayed selection happen, so the check cannot pass just because it ran too
        // early.
        QCoreApplication::processEvents();
        QVERIFY(!edit->hasSelectedText());
        return;
    }
    // QTRY is used because the selection can arrive after the focus change.
    QTRY_COMPARE(edit->selectedText(), prompt);
    // So a plain paste takes the prompt's place.
    const QString link = U("https://www.site.example/sound/player?id=7");
    QGuiApplication::clipboard()->setText(link);
    // Ctrl+V replaces the selected prompt, so the box ends up holding only the link.
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), link);
}

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
