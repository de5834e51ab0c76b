#pragma once

// A transfer that runs on the window's thread (a save, the update check) keeps the window
// painted and its timers running, but takes no clicks or keys meanwhile, with two ways out:
// Escape cancels the transfer, and closing the window (its close button, or a close key of
// CloseKeys.h) cancels it and closes the window once the transfer has ended.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <atomic>

namespace qubrelo {

class WindowTransferGuard : public QObject {
  public:
    // Window's thread. Installs the guard's stop flag as the thread's transfer stop flag
    // (platform/http/Cancellation.h) for its lifetime.
    explicit WindowTransferGuard(QWidget& window);
    // Puts the thread's previous stop flag back and, when the window was asked to close,
    // closes it from the event loop.
    ~WindowTransferGuard() override;
    WindowTransferGuard(const WindowTransferGuard&) = delete;
    WindowTransferGuard& operator=(const WindowTransferGuard&) = delete;

    // Handles the pending events with the user's input held back; call it while the transfer
    // waits.
    void HandleEvents();
    // True once Escape or a close request asked the transfer to stop.
    bool Cancelled() const { return stop_.load(std::memory_order_relaxed); }
    bool CloseRequested() const { return closeRequested_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> window_;
    std::atomic<bool> stop_{false};
    const std::atomic<bool>* previousStop_;
    bool closeRequested_ = false;
};

}  // namespace qubrelo
