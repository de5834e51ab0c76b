#include "app/MainWindow.h"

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
#include <string>
#include <type_traits>

#include "app/BuiltInValues.h"
#include "app/CloseKeys.h"
#include "app/Controls.h"
#include "app/Descriptions.h"
#include "app/Handlers.h"
#include "text/CodePage.h"

namespace qubrelo {
namespace {

// 编辑框1's initial text: a prompt, but real text, which the link check never saw.
constexpr char kLinkPrompt[] = "输入欲提取的M站地址";

QString ToQString(const Text& text) { return QString::fromStdString(TextToUtf8(text)); }

QString Name(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

template <typename Widget>
Widget* Place(QWidget* parent, std::string_view name, const char* text, QRect geometry) {
    auto* widget = new Widget(parent);
    if constexpr (std::is_same_v<Widget, QLabel>) {
        // Labels show whatever is written to them as it is, never as markup.
        widget->setTextFormat(Qt::PlainText);
    }
    widget->setText(QString::fromUtf8(text));
    widget->setObjectName(Name(name));
    widget->setGeometry(geometry);
    return widget;
}

// A label with no background of its own, so the window shows through it.
QLabel* PlaceTransparentLabel(QWidget* parent, std::string_view name, const char* text,
                              QRect geometry, QColor colour) {
    auto* label = Place<QLabel>(parent, name, text, geometry);
    label->setAutoFillBackground(false);
    label->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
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
    const std::pair<std::string_view, int> radios[] = {
        {controls::kRadio32, 1}, {controls::kRadio64, 2}, {controls::kRadio128, 3}};
    for (const auto& [name, bitrate] : radios) {
        connect(findChild<QRadioButton*>(Name(name)), &QRadioButton::clicked, this,
                [this, bitrate = bitrate] { OnBitrateClicked(context_, bitrate); });
    }
    const std::pair<std::string_view, void (*)(AppContext&)> buttons[] = {
        {controls::kSaveSelectedButton, &OnSaveSelectedClicked},
        {controls::kSaveSourceButton, &OnSaveSourceClicked},
        {controls::kCheckUpdateButton, &OnCheckUpdateClicked},
        {controls::kAboutButton, &OnAboutClicked}};
    for (const auto& [name, handler] : buttons) {
        connect(findChild<QPushButton*>(Name(name)), &QPushButton::clicked, this,
                [this, handler = handler] { handler(context_); });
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
    const auto holdsPrompt = [edit] { return edit->text() == QString::fromUtf8(kLinkPrompt); };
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
    if ((saveFolderMenu_ != nullptr && saveFolderMenu_->isVisible()) || context_.saving) {
        return;  // one menu at a time (the context-menu key may ask twice); none during a save
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::pair<const char*, void (*)(AppContext&)> items[] = {
        {"打开保存目录", &OnOpenSaveFolderChosen}, {"选择保存目录…", &OnChooseSaveFolderChosen}};
    for (const auto& [text, handler] : items) {
        // Run from the event loop once the menu has closed: the folder chooser waits with events,
        // and the menu deletes itself meanwhile.
        connect(
            menu->addAction(QString::fromUtf8(text)), &QAction::triggered, this,
            [this, handler = handler] { handler(context_); }, Qt::QueuedConnection);
    }
    saveFolderMenu_ = menu;
    menu->popup(globalPosition);
}

void MainWindow::BuildControls() {
    move(50, 50);
    setFixedSize(266, 303);

    auto* link = Place<QLineEdit>(this, controls::kLinkEdit, kLinkPrompt, {4, 7, 252, 31});
    // Its prompt is its value, so it needs a name of its own.
    link->setAccessibleName(QString::fromUtf8("声音页面链接"));
    link->setAccessibleDescription(
        QString::fromUtf8("粘贴声音页面的链接，程序会查询有哪些码率可以保存。"));

    // The form placed the three at 8, 7 and 6: one left edge puts their circles in one column.
    struct Choice {
        std::string_view radio;
        const char* text;
        QRect radioGeometry;
        std::string_view label;
        QRect labelGeometry;
    };
    static constexpr int kChoiceLeft = 7;
    const Choice choices[] = {{controls::kRadio32,
                               "32B",
                               {kChoiceLeft, 50, 50, 22},
                               controls::kLabel32,
                               {65, 52, 25, 19}},
                              {controls::kRadio64,
                               "64B",
                               {kChoiceLeft, 73, 51, 22},
                               controls::kLabel64,
                               {64, 76, 25, 19}},
                              {controls::kRadio128,
                               "128B",
                               {kChoiceLeft, 97, 60, 22},
                               controls::kLabel128,
                               {65, 96, 25, 19}}};
    const QColor red(255, 0, 0);
    for (const Choice& choice : choices) {
        auto* radio = Place<QRadioButton>(this, choice.radio, choice.text, choice.radioGeometry);
        QLabel* label = PlaceTransparentLabel(this, choice.label, "无", choice.labelGeometry, red);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setWordWrap(false);
        // The mark beside a radio button is its label for assistive technology, and its
        // description says the same in words; the lookup keeps both in step.
        label->setBuddy(radio);
        radio->setAccessibleDescription(ToQString(ChoiceDescription(Utf8ToText("无"))));
    }

    const auto placeButton = [this](std::string_view name, const char* text, QRect geometry,
                                    const char* description) {
        auto* button = Place<QPushButton>(this, name, text, geometry);
        button->setAccessibleDescription(QString::fromUtf8(description));
        // Enter and Return press the focused button, as Space does.
        button->setAutoDefault(true);
    };
    placeButton(controls::kSaveSelectedButton, "保存选中码率到根目录", {93, 46, 160, 41},
                "保存上面选中的码率的音频文件。");
    placeButton(controls::kSaveSourceButton, "下载初始码率到根", {120, 93, 131, 32},
                "确认后保存上传时的初始码率的音频文件。");

    QLabel* status = PlaceTransparentLabel(this, controls::kStatusLabel, "透明标签",
                                           {6, 127, 245, 93}, Qt::black);
    status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status->setWordWrap(true);
    QFont statusFont = status->font();
    statusFont.setBold(true);
    statusFont.setWeight(QFont::Bold);
    statusFont.setPixelSize(32);
    status->setFont(statusFont);

    const std::string versionText = std::string("当前版本") + built_in::kVersion;
    Place<QLabel>(this, controls::kVersionLabel, versionText.c_str(), {8, 240, 88, 24});
    placeButton(controls::kCheckUpdateButton, "检查更新", {99, 242, 77, 18},
                "查看程序的更新公告。");
    placeButton(controls::kAboutButton, "关于作者", {176, 242, 77, 18}, "显示作者的联系方式。");
}

}  // namespace qubrelo
