#pragma once

// The window services the handlers stand on, the same on every system: control properties by the
// form's control names, message boxes and the folder chooser with test seams, where control
// writes and calls from other threads go, and the hold on the user's input while a transfer runs
// on the window's thread. The behaviour they share is written once here; each system's window
// (posix/QtWindowServices.h, win32/) supplies the rest.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/window/WindowThreadCalls.h"
#include "text/Text.h"

namespace qubrelo {

class EventClock;  // platform/events/Events.h

enum class ControlProperty {
    Caption,  // the window's caption (Text); the control name is ignored
    // A control's text (Text or Utf8Text). A label tells assistive technology of its new text
    // (its accessible name follows it); a word-wrapped label shows the whole text, in a smaller
    // size of its font where its own size would not fit.
    Text,
    // A label's text shown as Text shows it, without a word to assistive technology: for texts
    // that change several times a second. The label's accessible name stays the last Text.
    QuietText,
    Disabled,    // bool: true greys the control out and stops its input
    TextColour,  // a transparent label's text colour, a colour reference 0x00BBGGRR (int32)
    // The text shown when the pointer rests on a control (Text or Utf8Text); assistive
    // technology reads it as the control's description.
    ToolTip,
    // What assistive technology says a control is or does, beside its name (Text).
    Description
};

// Text that code page 936 cannot always hold whole, such as a file's path (UTF-8).
struct Utf8Text {
    std::string utf8;
    bool operator==(const Utf8Text&) const = default;
};

using PropertyValue = std::variant<Text, bool, std::int32_t, Utf8Text>;

// Message-box styles and results.
inline constexpr int kMessageBoxOk = 0;
inline constexpr int kMessageBoxOkCancel = 1;
inline constexpr int kMessageBoxResultOk = 0;
inline constexpr int kMessageBoxResultCancel = 1;

// What a message box answered through the test seam was asked to show.
struct ShownMessageBox {
    Text text;
    Text title;
    int style = 0;
};

// Holds back the user's clicks and keys while a transfer runs on the window's thread (see
// WindowServices::HoldInput). Window's thread only.
class InputHold {
  public:
    // Ends the hold; when a close was asked for meanwhile, the window closes once its event loop
    // runs again.
    virtual ~InputHold() = default;
    // Handles the pending events, the user's clicks and keys held back; call it while the
    // transfer waits.
    virtual void HandleEvents() = 0;
    // Whether the window was asked to close during the hold.
    virtual bool CloseRequested() const = 0;
};

// The window's controls by the form's control names (UTF-8, e.g. "编辑框1").
class WindowServices {
  public:
    virtual ~WindowServices();
    WindowServices(const WindowServices&) = delete;
    WindowServices& operator=(const WindowServices&) = delete;

    // From the window's thread the write takes effect at once. From any other thread it joins a
    // queue that the window's thread carries out in order as soon as it handles events; writes
    // still queued when this object goes are dropped. A write that cannot be carried out
    // (unknown control, wrong value type) is ignored.
    void SetControlProperty(std::string_view control, ControlProperty property,
                            PropertyValue value);
    // Window's thread only (empty elsewhere). Texts, tooltip, description and caption as Text;
    // disabled as "1" or "0"; a text colour as its decimal colour reference. Empty for an
    // unknown control.
    Text GetControlProperty(std::string_view control, ControlProperty property) const;

    // Application-modal box with no owner. style 0: OK only, so every answer is 0; style 1: OK
    // and Cancel, 0 for OK and 1 for Cancel, Escape or closing the box. Without a title it shows
    // "信息：". Window's thread (elsewhere it shows nothing and answers 1).
    int ShowMessageBox(const Text& text, int style = kMessageBoxOk,
                       std::optional<Text> title = std::nullopt);

    // Test seam: the next box is not shown but answered with `answer`; answers queue up in
    // order. Each box answered this way is recorded. Safe from any thread.
    void AnswerNextMessageBox(int answer);
    std::vector<ShownMessageBox> AnsweredMessageBoxes() const;

    // The system's folder chooser, owned by the window and starting at `start` (UTF-8): the
    // chosen folder's path (UTF-8), or nothing when the user cancelled. Window's thread
    // (elsewhere it shows nothing and answers nothing).
    std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start);
    // Test seam: the next chooser is not shown but answered with `answer` (nothing: cancelled);
    // answers queue up in order. The start folder of each chooser answered this way is recorded.
    void AnswerNextFolderChoice(std::optional<std::string> answer);
    std::vector<std::string> AnsweredFolderChoiceStarts() const;

    // Called on the window's thread after each write that was carried out, in order: a seam for
    // tests that follow what the handlers show. Set it before any worker writes.
    using WriteObserver =
        std::function<void(std::string_view control, ControlProperty, const PropertyValue&)>;
    void SetWriteObserver(WriteObserver observer) { observer_ = std::move(observer); }

    bool OnWindowThread() const;

    // From any thread: runs call on the window's thread once it handles events, after every call
    // posted before it (control writes from other threads included); dropped when the services
    // go first.
    void PostToWindowThread(std::function<void()> call);

    // Handles the window's events as they come for ms milliseconds (at once for ms <= 0), or
    // until the application quits; sleeps while nothing is pending. Window's thread.
    void DelayWithEvents(int ms) { WaitWithEvents(ms, eventClock_); }
    // Test seam: the time DelayWithEvents passes on (platform/events/Events.h); none: the steady
    // clock. It outlives its use.
    void UseEventClock(EventClock* clock) { eventClock_ = clock; }

    // Whether the window is the one that takes the user's keys now. Window's thread.
    virtual bool IsWindowActive() const = 0;
    // Whether a message box showing text keeps its OK button on the screen. Window's thread.
    virtual bool MessageBoxFits(const Text& text) const = 0;
    // Holds back the user's clicks and keys while a transfer runs on the window's thread, until
    // the hold goes: Escape sets stop; a request to close the window (its close button, a close
    // key, the system's close command) sets stop and is remembered, and the window closes when
    // the hold ends. The window keeps painting and its timers run. Window's thread; stop
    // outlives the hold.
    virtual std::unique_ptr<InputHold> HoldInput(std::atomic<bool>& stop) = 0;

  protected:
    // Made on the window's thread; calls: how other threads reach it, this system's kind.
    explicit WindowServices(std::unique_ptr<WindowThreadCalls> calls);

    // Drops the calls still queued and refuses new ones. Each system's destructor calls it
    // first, so that no queued call reaches a window half gone.
    void StopCalls();

    // Window's thread. False when the write was not carried out (unknown control, wrong value
    // type). A caption ignores the control name.
    virtual bool Apply(std::string_view control, ControlProperty property,
                       const PropertyValue& value) = 0;
    // Window's thread. Nothing for an unknown control.
    virtual std::optional<Text> Read(std::string_view control, ControlProperty property) const = 0;
    // The real box, its title already chosen. Window's thread.
    virtual int ShowBox(const Text& text, int style, const Text& title) = 0;
    // The real chooser. Window's thread.
    virtual std::optional<std::string> ShowFolderChooser(const std::string& title,
                                                         const std::string& start) = 0;
    // This system's event loop for DelayWithEvents, on clock's time when one is given.
    virtual void WaitWithEvents(int ms, EventClock* clock) = 0;

  private:
    void ApplyAndObserve(std::string_view control, ControlProperty property,
                         const PropertyValue& value);

    const std::thread::id windowThread_;  // the thread that made this object
    WriteObserver observer_;
    EventClock* eventClock_ = nullptr;

    mutable std::mutex seamMutex_;
    std::deque<int> answers_;
    std::vector<ShownMessageBox> answered_;
    std::deque<std::optional<std::string>> folderAnswers_;
    std::vector<std::string> folderStarts_;
    // Writes and calls from other threads, carried out on the window's thread. Last: it goes
    // first, so no write runs once the rest of this object is going.
    std::unique_ptr<WindowThreadCalls> calls_;
};

}  // namespace qubrelo
