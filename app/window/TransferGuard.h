#pragma once

// A transfer that runs on the window's thread (a save, the update check) keeps the window
// painted and its timers running, but takes no clicks or keys meanwhile, with two ways out:
// Escape cancels the transfer, and closing the window (its close button, a close key, the
// system's close command) cancels it and closes the window once the transfer has ended.

#include <atomic>
#include <memory>

#include "platform/window/WindowServices.h"

namespace qubrelo {

class WindowTransferGuard {
  public:
    // Window's thread. Holds the window's input (WindowServices::HoldInput) for its lifetime.
    explicit WindowTransferGuard(WindowServices& window);
    // Ends the hold: when the window was asked to close, it closes from the event loop.
    ~WindowTransferGuard() = default;
    WindowTransferGuard(const WindowTransferGuard&) = delete;
    WindowTransferGuard& operator=(const WindowTransferGuard&) = delete;

    // Handles the pending events with the user's input held back; call it while the transfer
    // waits.
    void HandleEvents() { hold_->HandleEvents(); }
    // True once Escape or a close request asked the transfer to stop.
    bool Cancelled() const { return stop_.load(std::memory_order_relaxed); }
    // The flag Escape and a close request set: the stop flag of the transfer the guard covers
    // (platform/http/Cancellation.h). It lives as long as the guard.
    const std::atomic<bool>* StopFlag() const { return &stop_; }
    bool CloseRequested() const { return hold_->CloseRequested(); }

  private:
    std::atomic<bool> stop_{false};
    std::unique_ptr<InputHold> hold_;
};

}  // namespace qubrelo
