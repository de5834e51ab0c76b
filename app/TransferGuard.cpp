/*
 * Blocks user input to the window while a save runs on the window's thread, as an application-wide
 * event filter. The guard's own stop flag becomes the thread's stop flag. Escape, a close key or a
 * close event on the window sets that flag. Closing is also remembered and carried out as a queued
 * close once the guard is gone. HandleEvents lets painting and other non-input events through. The
 * destructor restores the previous flag, so guards must end in the reverse order they began.
 */
#include "app/TransferGuard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWindow>

#include "app/CloseKeys.h"
#include "platform/http/Cancellation.h"

namespace qubrelo {
namespace {

// Drags, drops and shortcuts count as input besides the keyboard, mouse and other events that Qt
// marks as input.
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

}  // namespace

WindowTransferGuard::WindowTransferGuard(QWidget& window)
    : window_(&window), previousStop_(ThreadStopFlag()) {
    SetThreadStopFlag(&stop_);
    QCoreApplication::instance()->installEventFilter(this);
}

WindowTransferGuard::~WindowTransferGuard() {
    QCoreApplication::instance()->removeEventFilter(this);
    SetThreadStopFlag(previousStop_);
    if (closeRequested_ && window_) {
        // Queued, so the close runs from the event loop after the save has returned, not inside
        // the transfer.
        QMetaObject::invokeMethod(window_.data(), &QWidget::close, Qt::QueuedConnection);
    }
}

void WindowTransferGuard::HandleEvents() { QCoreApplication::processEvents(); }

bool WindowTransferGuard::eventFilter(QObject* watched, QEvent* event) {
    // The window's native QWindow also receives close events, so it counts as the window.
    const bool toWindow =
        window_ && (watched == window_.data() || watched == window_->windowHandle());
    if (event->type() == QEvent::Close && toWindow) {
        closeRequested_ = true;
        stop_.store(true, std::memory_order_relaxed);
        // Ignored, so the window stays open until the transfer has stopped.
        event->ignore();
        return true;
    }
    // The window's close keys ask what its close button asks. They come as a shortcut override
    // first, and reach the window's shortcuts only when that is not taken.
    if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
        IsCloseKey(*static_cast<const QKeyEvent*>(event))) {
        const auto* widget = qobject_cast<const QWidget*>(watched);
        // A close key aimed at any widget inside the window counts, not just the window itself.
        if (toWindow || (widget != nullptr && window_ && widget->window() == window_.data())) {
            closeRequested_ = true;
            stop_.store(true, std::memory_order_relaxed);
            return true;
        }
    }
    if (!IsUserInput(*event)) {
        return false;
    }
    // Escape only stops the transfer; unlike a close key, it leaves the window open. The key is
    // still swallowed below.
    if (event->type() == QEvent::KeyPress &&
        static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        stop_.store(true, std::memory_order_relaxed);
    }
    return true;
}

}  // namespace qubrelo
