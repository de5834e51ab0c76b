#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/core/AppConfig.h"
#include "app/window/AppContext.h"
#include "app/window/SharedState.h"
#include "platform/desktop/DesktopShell.h"
#include "platform/window/Workers.h"
#include "platform/window/posix/QtWindowServices.h"
#include "platform/window/posix/ToolkitTranslation.h"

class QCloseEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace qubrelo {

// The tool's one window in Qt Widgets: builds its thirteen controls from the form (app/Form.h),
// runs the created handler and routes each control's event to its handler. The shared state must
// outlive the window.
class MainWindow : public QWidget {
    Q_OBJECT

  public:
    // desktop: the file manager and notices the window reaches for a saved file (the program
    // passes MakeDesktopShell()); none: a click on the status label and a save in the
    // background reach nothing outside the window.
    MainWindow(AppConfig config, SharedState& state,
               std::unique_ptr<DesktopShell> desktop = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppContext& Context() { return context_; }
    // Stops running lookups (their transfers abort) and waits for them; no lookup starts after.
    void StopAndJoinWorkers();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildControls();
    void LinkEditEvent(const QEvent& event);
    void StatusLabelEvent(const QEvent& event);
    // The save folder's menu, on the window's background and on both save buttons (by the
    // context-menu key and Shift+F10 too), at globalPosition.
    void ShowSaveFolderMenu(QPoint globalPosition);

    // Before the controls: Qt's own texts in them (the edit box's menu) are Chinese too.
    ToolkitTranslation translation_;
    AppConfig config_;
    std::unique_ptr<DesktopShell> desktop_;
    QtWindowServices services_;
    // Declared after the services: destroyed, and so joined, before them.
    WorkerSet workers_;
    AppContext context_;
    // Owned by the window, as its children.
    QLineEdit* linkEdit_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* saveButtons_[2] = {nullptr, nullptr};
    // The save folder's menu while it is open; it deletes itself once closed.
    QPointer<QMenu> saveFolderMenu_;
    // The link box took focus from a click: once the click is done, its prompt is selected.
    bool selectPromptAfterClick_ = false;
};

}  // namespace qubrelo
