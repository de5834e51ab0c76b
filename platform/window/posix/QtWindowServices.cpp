/*
 * Puts the window services on a Qt widget: Apply and Read find a control by its objectName and set
 * or read its text, tooltip, description, enabled state or text colour, while the caption always
 * belongs to the window itself. A word-wrapped label is refitted after each new text: FitLabelText
 * keeps the label's first font and asks FittingFont for a size that shows the whole text.
 * HoldInput returns a QtInputHold, an application-wide event filter that drops user input while it
 * lives and reports close requests and Escape through the caller's stop flag. Message boxes, the
 * folder chooser and waits run on Qt's own dialogs and event loop.
 */
#include "platform/window/posix/QtWindowServices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "platform/events/Events.h"
#include "platform/window/WindowPolicy.h"
#include "platform/window/posix/CloseKeys.h"
#include "platform/window/posix/QtWindowThreadCalls.h"
#include "text/CodePage.h"

namespace qubrelo {
namespace {

// Text reaches Qt through UTF-8, and FromQString takes the same path back.
QString ToQString(const Text& text) { return QString::fromStdString(TextToUtf8(text)); }

Text FromQString(const QString& text) { return Utf8ToText(text.toStdString()); }

// A Text or a Utf8Text as Qt's string; nothing for other values.
std::optional<QString> TextValue(const PropertyValue& value) {
    // A Text goes through the code page conversion. A Utf8Text is already UTF-8 and is passed
    // straight to Qt.
    if (const Text* text = std::get_if<Text>(&value)) {
        return ToQString(*text);
    }
    if (const Utf8Text* text = std::get_if<Utf8Text>(&value)) {
        return QString::fromStdString(text->utf8);
    }
    return std::nullopt;
}

// The font a label had before its first text was fitted: the size a fitted text starts from.
constexpr char kFormFontProperty[] = "qubreloFormFont";

// Shows the whole of a word-wrapped label's text, in a smaller size where the form's is too big.
void FitLabelText(QLabel& label) {
    if (!label.wordWrap()) {
        return;
    }
    // The first call stores the label's font of that moment, and every later fit starts from it. A
    // font once shrunk never becomes the new starting size, so a long text followed by a short one
    // grows back to the form's size.
    QVariant formFont = label.property(kFormFontProperty);
    if (!formFont.isValid()) {
        formFont = label.font();
        label.setProperty(kFormFontProperty, formFont);
    }
    const int margin = label.margin();
    // The margin is taken off each side of the contents rect: a 200x60 contents rect with a margin
    // of 4 leaves 192x52.
    const QRect room = label.contentsRect().adjusted(margin, margin, -margin, -margin);
    const QFont fitted =
        FittingFont(formFont.value<QFont>(), label.text(), room, int(label.alignment()));
    // Setting the font only when the fit changed it leaves a label whose text fits unchanged
    // untouched.
    if (fitted != label.font()) {
        label.setFont(fitted);
    }
}

// Drag and drop and shortcuts count as input as well as Qt's own input events, so the hold
// swallows them too.
bool IsUserInput(const QEvent& event) {
    switch (event.type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::Shortcut:
            return true;
        default:
            return event.isInputEvent();
    }
}

// Qt counts a close request as user input: a loop that leaves input out never sees it, so the
// hold filters the events itself.
class QtInputHold final : public QObject, public InputHold {
  public:
    // Installed on the application rather than on the window, so the filter also sees events sent
    // to the window's native QWindow and to every child widget.
    QtInputHold(QWidget& window, std::atomic<bool>& stop) : window_(&window), stop_(stop) {
        QCoreApplication::instance()->installEventFilter(this);
    }

    // The filter is removed first, then a close asked for during the hold is posted again as a
    // queued call. The window then closes through its normal path once the hold is over. The
    // QPointer skips this when the window was destroyed meanwhile.
    ~QtInputHold() override {
        QCoreApplication::instance()->removeEventFilter(this);
        if (closeRequested_ && window_) {
            QMetaObject::invokeMethod(window_.data(), &QWidget::close, Qt::QueuedConnection);
        }
    }

    // Pending events are handled here, and every one of them passes through eventFilter while the
    // hold lives.
    void HandleEvents() override { QCoreApplication::processEvents(); }
    bool CloseRequested() const override { return closeRequested_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A close can be aimed at the widget or at its QWindow, so both count as the window.
        const bool toWindow =
            window_ && (watched == window_.data() || watched == window_->windowHandle());
        // The close is consumed and ignored, so the window stays open during the hold. It is only
        // noted, so the destructor can replay it.
        if (event->type() == QEvent::Close && toWindow) {
            AskToClose();
            event->ignore();
            return true;
        }
        // The window's close keys ask what its close button asks. They come as a shortcut
        // override first, and reach the window's shortcuts only when that is not taken.
        if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
            IsCloseKey(*static_cast<const QKeyEvent*>(event))) {
            const auto* widget = qobject_cast<const QWidget*>(watched);
            // A close key pressed in any widget inside the window counts, not only one sent to the
            // window itself.
            if (toWindow || (widget != nullptr && window_ && widget->window() == window_.data())) {
                AskToClose();
                return true;
            }
        }
        // Events that are not input (paint, timers, the posted window-thread calls) go on as
        // usual.
        if (!IsUserInput(*event)) {
            return false;
        }
        // Escape only stops the running work: it does not ask for a close. Escape and every other
        // input event that gets this far are swallowed.
        if (event->type() == QEvent::KeyPress &&
            static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            stop_.store(true, std::memory_order_relaxed);
        }
        return true;
    }

  private:
    // Both flags are set: the stop flag ends the running work, and closeRequested_ makes the
    // destructor send the close again.
    void AskToClose() {
        closeRequested_ = true;
        stop_.store(true, std::memory_order_relaxed);
    }

    QPointer<QWidget> window_;
    std::atomic<bool>& stop_;
    bool closeRequested_ = false;
};

}  // namespace

// Word wrap is always added to the flags. fits measures the text in a rect as wide as the room and
// 1<<20 pixels tall, so only the width decides where lines break, then checks both the width and
// the height against the room.
QFont FittingFont(const QFont& formFont, const QString& text, const QRect& room, int flags) {
    flags |= Qt::TextWordWrap;
    const auto fits = [&](const QFont& font) {
        const QRect needed =
            QFontMetrics(font).boundingRect(QRect(0, 0, room.width(), 1 << 20), flags, text);
        return needed.width() <= room.width() && needed.height() <= room.height();
    };
    if (fits(formFont)) {
        return formFont;
    }
    // pixelSize is not positive for a font given in points, so QFontInfo supplies the pixel size
    // that font resolves to.
    const int formSize =
        formFont.pixelSize() > 0 ? formFont.pixelSize() : QFontInfo(formFont).pixelSize();
    QFont font = formFont;
    // The form's own size, the first step, was tried above as the form's font itself.
    for (const int sixteenths : std::span(window_policy::kFittingSixteenths).subspan(1)) {
        // For example, a form size of 16 and a step of 12 sixteenths gives 16*12/16 = 12 pixels.
        // The max keeps a tiny size from reaching 0: size 1 at 8 sixteenths gives 0, raised to 1.
        // When no step fits, the loop ends with the last step's size.
        font.setPixelSize(std::max(1, formSize * sixteenths / 16));
        if (fits(font)) {
            break;
        }
    }
    return font;
}

// The low byte is red, the next green, the next blue, and the top byte is ignored: 0x00FF8000
// gives red 0x00, green 0x80, blue 0xFF.
QColor ColourFromReference(std::int32_t reference) {
    const auto value = static_cast<std::uint32_t>(reference);
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

// This is the inverse of ColourFromReference. toRgb first converts colours held in another spec,
// alpha is dropped and the top byte is always zero.
std::int32_t ReferenceFromColour(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(rgb.red()) |
                                     (static_cast<std::uint32_t>(rgb.green()) << 8) |
                                     (static_cast<std::uint32_t>(rgb.blue()) << 16));
}

// The base class gets the queued window-thread calls that Qt's event loop runs on the window's
// thread.
QtWindowServices::QtWindowServices(QWidget& window)
    : WindowServices(MakeWindowThreadCalls(window)), window_(window) {}

// StopCalls is called from the derived destructor, while the Apply and Read overrides are still
// part of the object. By the time the base destructor runs, they would be gone.
QtWindowServices::~QtWindowServices() { StopCalls(); }

// The window is matched by its own objectName before its children. findChild searches recursively,
// returns the first match and returns null when there is none.
QWidget* QtWindowServices::Find(std::string_view control) const {
    const QString name = QString::fromUtf8(control.data(), static_cast<qsizetype>(control.size()));
    if (window_.objectName() == name) {
        return &window_;
    }
    return window_.findChild<QWidget*>(name);
}

bool QtWindowServices::IsWindowActive() const { return window_.isActiveWindow(); }

bool QtWindowServices::MessageBoxFits(const Text& text) const {
    // 1024x768 is the screen assumed when there is no primary screen.
    QSize screen(1024, 768);
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        screen = primary->availableGeometry().size();
    }
    // Qt measures in device-independent pixels: one unit a pixel.
    const auto [width, height] =
        window_policy::MessageBoxTextRoom(screen.width(), screen.height(), 96);
    const QFontMetrics metrics(QApplication::font("QMessageBox"));
    const QString shown = QString::fromStdU16String(TextToUtf16(text));
    // The same tall-rect measure as FittingFont, but only the height is checked against the room
    // left for the text.
    return metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, shown).height() <=
           height;
}

std::unique_ptr<InputHold> QtWindowServices::HoldInput(std::atomic<bool>& stop) {
    return std::make_unique<QtInputHold>(window_, stop);
}

bool QtWindowServices::Apply(std::string_view control, ControlProperty property,
                             const PropertyValue& value) {
    // The caption ignores the control name and always sets the window title. Only a Text is taken
    // here: a Utf8Text caption is refused.
    if (property == ControlProperty::Caption) {
        const Text* caption = std::get_if<Text>(&value);
        if (caption == nullptr) {
            return false;
        }
        window_.setWindowTitle(ToQString(*caption));
        return true;
    }
    QWidget* widget = Find(control);
    if (widget == nullptr) {
        return false;
    }
    switch (property) {
        // Caption was handled above, so this case only completes the switch.
        case ControlProperty::Caption:
            break;
        case ControlProperty::Text:
        case ControlProperty::QuietText: {
            const std::optional<QString> text = TextValue(value);
            if (!text) {
                return false;
            }
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                // A label with a name of its own says nothing of a new text by itself: the name
                // is what assistive technology hears of, once per Text, and never of QuietText.
                if (property == ControlProperty::Text) {
                    label->setAccessibleName(*text);
                } else if (label->accessibleName().isEmpty()) {
                    label->setAccessibleName(label->text());
                }
                label->setText(*text);
                FitLabelText(*label);
                break;
            }
            auto* edit = qobject_cast<QLineEdit*>(widget);
            auto* button = qobject_cast<QAbstractButton*>(widget);
            // Only labels take quiet texts.
            if (property == ControlProperty::QuietText || (edit == nullptr && button == nullptr)) {
                return false;
            }
            if (edit != nullptr) {
                edit->setText(*text);
            } else {
                button->setText(*text);
            }
            break;
        }
        case ControlProperty::ToolTip: {
            const std::optional<QString> text = TextValue(value);
            if (!text) {
                return false;
            }
            widget->setToolTip(*text);
            // Set as well, not only read from the tooltip, so that a change is told.
            widget->setAccessibleDescription(*text);
            break;
        }
        case ControlProperty::Description: {
            const std::optional<QString> text = TextValue(value);
            if (!text) {
                return false;
            }
            widget->setAccessibleDescription(*text);
            break;
        }
        case ControlProperty::Disabled: {
            const bool* disabled = std::get_if<bool>(&value);
            if (disabled == nullptr) {
                return false;
            }
            widget->setEnabled(!*disabled);
            break;
        }
        case ControlProperty::TextColour: {
            const std::int32_t* reference = std::get_if<std::int32_t>(&value);
            if (reference == nullptr) {
                return false;
            }
            // The colour is set in all three palette groups, so the text looks the same when the
            // window is inactive or the control is disabled.
            QPalette palette = widget->palette();
            const QColor colour = ColourFromReference(*reference);
            palette.setColor(QPalette::Active, QPalette::WindowText, colour);
            palette.setColor(QPalette::Inactive, QPalette::WindowText, colour);
            palette.setColor(QPalette::Disabled, QPalette::WindowText, colour);
            widget->setPalette(palette);
            break;
        }
    }
    // Reached only after a successful change: each refusal above returns false before it.
    widget->update();
    return true;
}

std::optional<Text> QtWindowServices::Read(std::string_view control,
                                           ControlProperty property) const {
    // Read mirrors Apply: the caption comes from the window title whatever control is named.
    if (property == ControlProperty::Caption) {
        return FromQString(window_.windowTitle());
    }
    const QWidget* widget = Find(control);
    if (widget == nullptr) {
        return std::nullopt;
    }
    switch (property) {
        case ControlProperty::Caption:
            break;
        case ControlProperty::Text:
        case ControlProperty::QuietText:
            if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
                return FromQString(edit->text());
            }
            if (const auto* label = qobject_cast<const QLabel*>(widget)) {
                return FromQString(label->text());
            }
            if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
                return FromQString(button->text());
            }
            // A widget that is not an edit, label or button falls through to an empty Text.
            break;
        case ControlProperty::ToolTip:
            return FromQString(widget->toolTip());
        case ControlProperty::Description:
            return FromQString(widget->accessibleDescription());
        case ControlProperty::Disabled:
            // "1" means disabled, the same sense as the bool that Apply's Disabled takes.
            return Text(widget->isEnabled() ? "0" : "1");
        case ControlProperty::TextColour:
            // The reference is written as a decimal number: pure red is 255 and pure blue is
            // 16711680.
            return std::to_string(
                ReferenceFromColour(widget->palette().color(QPalette::WindowText)));
    }
    // std::nullopt means only that no control has the name. A control of an unhandled kind still
    // yields an empty Text.
    return Text();
}

int QtWindowServices::ShowBox(const Text& text, int style, const Text& title) {
    // The box lives on the stack, and exec runs a nested event loop until it is closed.
    QMessageBox box;
    box.setWindowTitle(ToQString(title));
    // The text comes from the network too (the update notice): shown as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(ToQString(text));
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    // With Ok/Cancel, Escape maps to Cancel. In every other style Escape maps to Ok, the box's
    // only button.
    if (style == kMessageBoxOkCancel) {
        QPushButton* cancel = box.addButton(QMessageBox::Cancel);
        box.setEscapeButton(cancel);
    } else {
        box.setEscapeButton(ok);
    }
    box.setDefaultButton(ok);
    box.exec();
    // Any outcome other than Ok being the clicked button counts as Cancel.
    return box.clickedButton() == ok ? kMessageBoxResultOk : kMessageBoxResultCancel;
}

std::optional<std::string> QtWindowServices::ShowFolderChooser(const std::string& title,
                                                               const std::string& start) {
    const QString chosen = QFileDialog::getExistingDirectory(
        &window_, QString::fromStdString(title), QString::fromStdString(start));
    // An empty path, which is what a cancelled dialog returns, becomes no choice.
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return QDir::toNativeSeparators(chosen).toStdString();
}

void QtWindowServices::WaitWithEvents(int ms, EventClock* clock) {
    qubrelo::DelayWithEvents(ms, clock);  // platform/events: this system's event loop
}

}  // namespace qubrelo
