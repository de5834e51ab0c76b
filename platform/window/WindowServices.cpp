/*
 * Keeps the window behaviour that every system shares. The thread that builds the object is taken
 * as the window's thread. Property writes from that thread are applied at once, and writes from
 * other threads are posted through calls_ to run there later. Message boxes and folder choosers
 * first serve the test-seam queues under seamMutex_ from any thread. Only then, and only on the
 * window's thread, do they reach the system's virtual ShowBox or ShowFolderChooser.
 */
#include "platform/window/WindowServices.h"

#include <utility>

#include "text/CodePage.h"

namespace qubrelo {

WindowServices::WindowServices(std::unique_ptr<WindowThreadCalls> calls)
    : windowThread_(std::this_thread::get_id()), calls_(std::move(calls)) {}

WindowServices::~WindowServices() = default;

// Destroying the WindowThreadCalls drops its waiting calls. With calls_ null, PostToWindowThread
// drops later posts.
void WindowServices::StopCalls() { calls_.reset(); }

// Not the toolkit's own thread test: on a worker that could register the thread with it.
bool WindowServices::OnWindowThread() const { return std::this_thread::get_id() == windowThread_; }

void WindowServices::PostToWindowThread(std::function<void()> call) {
    // Gone only while the services themselves go, on the window's thread: other threads are
    // done with the services by then.
    if (calls_) {
        calls_->Post(std::move(call));
    }
}

void WindowServices::ApplyAndObserve(std::string_view control, ControlProperty property,
                                     const PropertyValue& value) {
    // The observer hears only writes that Apply carried out.
    if (Apply(control, property, value) && observer_) {
        observer_(control, property, value);
    }
}

void WindowServices::SetControlProperty(std::string_view control, ControlProperty property,
                                        PropertyValue value) {
    if (OnWindowThread()) {
        ApplyAndObserve(control, property, value);
        return;
    }
    // The call runs only while calls_, and so this object, lives.
    PostToWindowThread([this, control = std::string(control), property, value = std::move(value)] {
        ApplyAndObserve(control, property, value);
    });
}

Text WindowServices::GetControlProperty(std::string_view control, ControlProperty property) const {
    if (!OnWindowThread()) {
        return {};
    }
    // An unknown control (nullopt) reads as empty Text.
    return Read(control, property).value_or(Text());
}

int WindowServices::ShowMessageBox(const Text& text, int style, std::optional<Text> title) {
    // The title is settled first, so a seam-answered box records the title that would have been
    // shown.
    const Text shownTitle = title ? *title : Utf8ToText("信息：");
    {
        std::lock_guard lock(seamMutex_);
        // The seam is checked before the thread test, so queued answers serve any thread.
        if (!answers_.empty()) {
            const int answer = answers_.front();
            answers_.pop_front();
            answered_.push_back({text, shownTitle, style});
            return answer;
        }
    }
    if (!OnWindowThread()) {
        // A box needs the window's thread; elsewhere it counts as dismissed.
        return kMessageBoxResultCancel;
    }
    return ShowBox(text, style, shownTitle);
}

void WindowServices::AnswerNextMessageBox(int answer) {
    std::lock_guard lock(seamMutex_);
    answers_.push_back(answer);
}

std::vector<ShownMessageBox> WindowServices::AnsweredMessageBoxes() const {
    std::lock_guard lock(seamMutex_);
    return answered_;
}

std::optional<std::string> WindowServices::ChooseFolder(const std::string& title,
                                                        const std::string& start) {
    {
        std::lock_guard lock(seamMutex_);
        // As with message boxes, queued answers are used before the thread test.
        if (!folderAnswers_.empty()) {
            std::optional<std::string> answer = std::move(folderAnswers_.front());
            folderAnswers_.pop_front();
            // The start folder is recorded, not the title.
            folderStarts_.push_back(start);
            return answer;
        }
    }
    if (!OnWindowThread()) {
        return std::nullopt;
    }
    return ShowFolderChooser(title, start);
}

void WindowServices::AnswerNextFolderChoice(std::optional<std::string> answer) {
    std::lock_guard lock(seamMutex_);
    folderAnswers_.push_back(std::move(answer));
}

std::vector<std::string> WindowServices::AnsweredFolderChoiceStarts() const {
    std::lock_guard lock(seamMutex_);
    return folderStarts_;
}

}  // namespace qubrelo
