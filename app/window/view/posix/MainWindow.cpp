#include "app/window/view/posix/MainWindow.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStringList>
#include <string_view>

#include "app/window/Controls.h"
#include "app/window/Descriptions.h"
#include "app/window/Form.h"
#include "app/window/Handlers.h"
#include "platform/window/posix/CloseKeys.h"
#include "platform/window/posix/QtWindowServices.h"
#include "text/CodePage.h"

namespace qubrelo {
namespace {

QString ToQString(const Text& text) { return QString::fromStdString(TextToUtf8(text)); }

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Name(std::string_view name) { return FromUtf8(name); }

QLabel* MakeLabel(QWidget* parent, const form::Control& control) {
    auto* label = new QLabel(parent);
    // Labels show whatever is written to them as it is, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(FromUtf8(control.text));
    label->setAlignment(control.align == form::Align::TopLeft ? Qt::AlignLeft | Qt::AlignTop
                                                              : Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(control.wordWrap);
    if (control.kind == form::Kind::TransparentLabel) {
        label->setAutoFillBackground(false);
        label->setAttribute(Qt::WA_TranslucentBackground);
    }
    return label;
}

QWidget* MakeControl(QWidget* parent, const form::Control& control) {
    switch (control.kind) {
        case form::Kind::Edit: {
            auto* edit = new QLineEdit(parent);
            edit->setText(FromUtf8(control.text));
            return edit;
        }
        case form::Kind::RadioButton: {
            auto* radio = new QRadioButton(parent);
            radio->setText(FromUtf8(control.text));
            radio->setChecked(control.checked);
            return radio;
        }
        case form::Kind::PushButton: {
            auto* button = new QPushButton(parent);
            button->setText(FromUtf8(control.text));
            // Enter and Return press the focused button, as Space does.
            button->setAutoDefault(true);
            return button;
        }
        case form::Kind::Label:
        case form::Kind::TransparentLabel:
            return MakeLabel(parent, control);
    }
    return nullptr;
}

void ApplyFont(QWidget& widget, const form::Font& font) {
    if (font.families.empty() && font.pixelSize == 0 && font.weight == 0) {
        return;  // the window's own, inherited as it changes
    }
    QFont qtFont = widget.font();
    if (!font.families.empty()) {
        QStringList families;
        for (std::string_view family : font.families) {
            families.append(FromUtf8(family));
        }
        qtFont.setFamilies(families);
    }
    if (font.pixelSize > 0) {
        qtFont.setPixelSize(font.pixelSize);
    }
    if (font.weight > 0) {
        qtFont.setWeight(static_cast<QFont::Weight>(font.weight));
    }
    widget.setFont(qtFont);
}

}  // namespace

MainWindow::MainWindow(AppConfig config, SharedState& state, std::unique_ptr<DesktopShell> desktop,
                       QWidget* parent)
    : QWidget(parent),
      config_(std::move(config)),
      desktop_(std::move(desktop)),
      services_(*this),
      context_{config_, state, services_, workers_} {
    context_.desktop = desktop_.get();
    context_.saveDirectory = config_.saveDirectory;
    BuildControls();
    OnWindowCreated(context_);

    // Connected after the created handler, so the edit box's initial text runs no link check.
    connect(findChild<QLineEdit*>(Name(controls::kLinkEdit)), &QLineEdit::textChanged, this,
            [this] { OnLinkChanged(context_); });
    for (const HandlerRoute& route : ClickRoutes()) {
        // A label has no clicked signal: the status label's release is caught by the event
        // filter (StatusLabelEvent).
        if (auto* button = findChild<QAbstractButton*>(Name(route.name))) {
            connect(button, &QAbstractButton::clicked, this,
                    [this, handler = route.handler] { handler(context_); });
        }
    }
    linkEdit_ = findChild<QLineEdit*>(Name(controls::kLinkEdit));
    statusLabel_ = findChild<QLabel*>(Name(controls::kStatusLabel));
    linkEdit_->installEventFilter(this);
    statusLabel_->installEventFilter(this);
    saveButtons_[0] = findChild<QPushButton*>(Name(controls::kSaveSelectedButton));
    saveButtons_[1] = findChild<QPushButton*>(Name(controls::kSaveSourceButton));
    // The controls without a menu of their own pass a right click on to the window. The save
    // buttons' clicks come through the event filter: greyed out, they would swallow them.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](QPoint at) { ShowSaveFolderMenu(mapToGlobal(at)); });
    for (QPushButton* button : saveButtons_) {
        button->installEventFilter(this);
    }
    // Closing as the close button does: during a save the transfer's guard turns them into a
    // close request, which cancels the save first.
    for (const QKeySequence& key : CloseKeys()) {
        connect(new QShortcut(key, this), &QShortcut::activated, this, &QWidget::close);
    }
}

MainWindow::~MainWindow() { workers_.StopAndJoinWorkers(); }

void MainWindow::StopAndJoinWorkers() { workers_.StopAndJoinWorkers(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    workers_.StopAndJoinWorkers();
    event->accept();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == linkEdit_) {
        LinkEditEvent(*event);
    } else if (watched == statusLabel_) {
        StatusLabelEvent(*event);
    } else if (event->type() == QEvent::ContextMenu) {
        ShowSaveFolderMenu(static_cast<const QContextMenuEvent&>(*event).globalPos());
        return true;
    } else if (event->type() == QEvent::KeyPress) {
        // Shift+F10 and the context-menu key on a focused save button: the platform does not
        // always turn them into a menu request, and a button does not on its own.
        const auto& key = static_cast<const QKeyEvent&>(*event);
        const bool menuKey = key.key() == Qt::Key_Menu ||
                             (key.key() == Qt::Key_F10 && key.modifiers() == Qt::ShiftModifier);
        auto* button = qobject_cast<QWidget*>(watched);
        if (menuKey && button != nullptr) {
            ShowSaveFolderMenu(button->mapToGlobal(button->rect().center()));
            return true;
        }
    }
    return false;
}

// While the box holds its prompt, taking focus selects the prompt, so that a paste or the first
// key replaces it instead of adding to it.
void MainWindow::LinkEditEvent(const QEvent& event) {
    QLineEdit* edit = linkEdit_;
    const auto holdsPrompt = [edit] { return edit->text() == FromUtf8(form::LinkPrompt()); };
    if (event.type() == QEvent::FocusIn) {
        if (static_cast<const QFocusEvent&>(event).reason() == Qt::MouseFocusReason) {
            // The click that gave the focus places the cursor once it is handled.
            selectPromptAfterClick_ = true;
        } else if (holdsPrompt()) {
            edit->selectAll();
        }
    } else if (event.type() == QEvent::MouseButtonRelease && selectPromptAfterClick_) {
        selectPromptAfterClick_ = false;
        if (holdsPrompt() && !edit->hasSelectedText()) {
            // After the box has handled the release: there it copies a selection to the
            // X11 primary selection, which must keep what the user selected elsewhere.
            QMetaObject::invokeMethod(
                edit,
                [edit, holdsPrompt] {
                    if (holdsPrompt() && !edit->hasSelectedText()) {
                        edit->selectAll();
                    }
                },
                Qt::QueuedConnection);
        }
    } else if (event.type() == QEvent::FocusOut) {
        selectPromptAfterClick_ = false;
    }
}

// After a save the label names the file in its tooltip, and a click shows it in its folder.
void MainWindow::StatusLabelEvent(const QEvent& event) {
    if (event.type() == QEvent::Enter) {
        const bool opens = context_.desktop != nullptr && !context_.savedFile.empty();
        statusLabel_->setCursor(opens ? Qt::PointingHandCursor : Qt::ArrowCursor);
    } else if (event.type() == QEvent::MouseButtonRelease) {
        const auto& release = static_cast<const QMouseEvent&>(event);
        if (release.button() == Qt::LeftButton &&
            statusLabel_->rect().contains(release.position().toPoint())) {
            OnStatusLabelClicked(context_);
        }
    }
}

void MainWindow::ShowSaveFolderMenu(QPoint globalPosition) {
    // One menu at a time: the context-menu key may ask twice.
    if ((saveFolderMenu_ != nullptr && saveFolderMenu_->isVisible()) ||
        !SaveFolderMenuOffered(context_)) {
        return;
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const HandlerRoute& item : SaveFolderMenu()) {
        // Run from the event loop once the menu has closed: the folder chooser waits with events,
        // and the menu deletes itself meanwhile.
        connect(
            menu->addAction(FromUtf8(item.name)), &QAction::triggered, this,
            [this, handler = item.handler] { handler(context_); }, Qt::QueuedConnection);
    }
    saveFolderMenu_ = menu;
    menu->popup(globalPosition);
}

void MainWindow::BuildControls() {
    const form::Window& form = form::MainForm();
    setWindowTitle(FromUtf8(form.caption));
    move(form.left, form.top);
    setFixedSize(form.clientWidth, form.clientHeight);

    for (const form::Control& control : form.controls) {
        QWidget* widget = MakeControl(this, control);
        widget->setObjectName(Name(control.name));
        widget->setGeometry(control.rect.x, control.rect.y, control.rect.width,
                            control.rect.height);
        ApplyFont(*widget, control.font);
        if (control.textColour) {
            QPalette palette = widget->palette();
            palette.setColor(QPalette::WindowText, ColourFromReference(*control.textColour));
            widget->setPalette(palette);
        }
        widget->setEnabled(control.enabled);
        if (!control.visible) {
            widget->hide();
        }
        if (!control.accessibleName.empty()) {
            widget->setAccessibleName(FromUtf8(control.accessibleName));
        }
        if (!control.description.empty()) {
            widget->setAccessibleDescription(FromUtf8(control.description));
        }
    }
    // Once all are made: a label may name a control made after it.
    for (const form::Control& control : form.controls) {
        if (control.labelFor.empty()) {
            continue;
        }
        auto* label = findChild<QLabel*>(Name(control.name));
        QWidget* named = findChild<QWidget*>(Name(control.labelFor));
        if (label == nullptr || named == nullptr) {
            continue;  // form_test keeps the table from naming what is not there
        }
        label->setBuddy(named);
        // The mark beside a radio button is its label for assistive technology, and its
        // description says the same in words; the lookup keeps both in step.
        if (qobject_cast<QRadioButton*>(named) != nullptr) {
            named->setAccessibleDescription(ToQString(ChoiceDescription(Utf8ToText(control.text))));
        }
    }
}

}  // namespace qubrelo
