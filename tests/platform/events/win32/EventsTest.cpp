// The message pump behind ProcessEvents and DelayWithEvents on Windows: a wait handles the
// thread's messages as they come, sleeps while none is pending, leaves a WM_QUIT to the loop
// further out, and passes on an installed EventClock at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/events/Events.h"

namespace qubrelo {
namespace {

constexpr UINT kRecordMessage = WM_APP + 1;

// A message-only window that records the wParam of each kRecordMessage it receives and, when
// asked, runs a nested wait inside the handler, as a window's button handler does.
class RecordingWindow {
  public:
    RecordingWindow() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &RecordingWindow::Procedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        ::RegisterClassW(&windowClass);  // fails harmlessly when a previous test registered it
        window_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    windowClass.hInstance, nullptr);
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~RecordingWindow() { ::DestroyWindow(window_); }
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    HWND handle() const { return window_; }
    const std::vector<WPARAM>& received() const { return received_; }
    std::function<void(WPARAM)> onReceive;

  private:
    static constexpr const wchar_t* kClassName = L"QubreloEventsTestWindow";

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<RecordingWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr && message == kRecordMessage) {
            self->received_.push_back(wParam);
            if (self->onReceive) {
                self->onReceive(wParam);
            }
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    HWND window_ = nullptr;
    std::vector<WPARAM> received_;
};

// Time the calling thread has spent on a core, user and kernel together.
std::chrono::milliseconds ThreadCpuTime() {
    FILETIME created, exited, kernel, user;
    ::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return std::chrono::milliseconds((ticks(kernel) + ticks(user)) / 10000);
}

// Takes out a WM_QUIT left in the thread's queue; its exit code, or -1 when there is none.
int TakeQuit() {
    MSG message;
    if (::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE) {
        return static_cast<int>(message.wParam);
    }
    return -1;
}

TEST(ProcessEvents, HandlesThePendingMessagesInOrderAndReturns) {
    RecordingWindow window;
    for (WPARAM i = 1; i <= 3; ++i) {
        ::PostMessageW(window.handle(), kRecordMessage, i, 0);
    }
    ProcessEvents();
    EXPECT_EQ(window.received(), (std::vector<WPARAM>{1, 2, 3}));
}

TEST(ProcessEvents, ReturnsOnAThreadWithNoMessages) {
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::atomic<DWORD> workerId = 0;
    std::thread worker([&returned, &workerId] {
        workerId = ::GetCurrentThreadId();
        ProcessEvents();
        returned.set_value();
    });
    // A pump that waited for a message would wait for good; one is posted to end it, so that the
    // test fails instead of hanging.
    const bool returnedAlone = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returnedAlone) {
        ::PostThreadMessageW(workerId.load(), WM_QUIT, 0, 0);
    }
    worker.join();
    EXPECT_TRUE(returnedAlone) << "ProcessEvents waited for a message on a thread that had none";
}

TEST(DelayWithEvents, SleepsWhileNothingIsPending) {
    const auto before = ThreadCpuTime();
    DelayWithEvents(600);
    // A wait that spun would have kept a core busy for most of the 600 ms.
    EXPECT_LT(ThreadCpuTime() - before, std::chrono::milliseconds(200));
}

TEST(DelayWithEvents, ANestedWaitInsideAHandlerEndsOnItsOwnTime) {
    RecordingWindow window;
    std::chrono::steady_clock::duration nested{};
    window.onReceive = [&](WPARAM) {
        const auto started = std::chrono::steady_clock::now();
        DelayWithEvents(100);
        nested = std::chrono::steady_clock::now() - started;
    };
    ::PostMessageW(window.handle(), kRecordMessage, 1, 0);
    const auto started = std::chrono::steady_clock::now();
    DelayWithEvents(300);
    const auto outer = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(window.received(), std::vector<WPARAM>{1});
    EXPECT_GE(nested, std::chrono::milliseconds(100));
    EXPECT_GE(outer, std::chrono::milliseconds(300));
}

TEST(DelayWithEvents, AQuitEndsTheWaitAndStaysForTheOuterLoop) {
    RecordingWindow window;
    window.onReceive = [](WPARAM) { ::PostQuitMessage(42); };
    ::PostMessageW(window.handle(), kRecordMessage, 1, 0);
    const auto started = std::chrono::steady_clock::now();
    DelayWithEvents(60000);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(TakeQuit(), 42);
}

TEST(ProcessEvents, LeavesAQuitForTheOuterLoop) {
    ::PostQuitMessage(5);
    ProcessEvents();
    EXPECT_EQ(TakeQuit(), 5);
}

// A clock whose time moves only when a wait asks it to, and that does something at a given time
// (posts a message, as a timer would), then stops there.
class StepClock final : public EventClock {
  public:
    StepClock(std::int64_t actAtMs, std::function<void()> act)
        : actAtMs_(actAtMs), act_(std::move(act)) {}
    std::int64_t NowMs() const override { return now_; }
    void AdvanceTowards(std::int64_t deadlineMs) override {
        ++advances;
        if (now_ < actAtMs_ && actAtMs_ <= deadlineMs) {
            now_ = actAtMs_;
            act_();
            return;
        }
        now_ = deadlineMs;
    }
    int advances = 0;

  private:
    std::int64_t actAtMs_;
    std::function<void()> act_;
    std::int64_t now_ = 0;
};

TEST(DelayWithEvents, HandlesMessagesPostedFromAnotherThreadWhileItWaits) {
    RecordingWindow window;
    const HWND target = window.handle();
    // 50 ms into the wait another thread posts, and is done posting before the time moves on.
    StepClock clock(50, [target] {
        std::thread poster([target] { ::PostMessageW(target, kRecordMessage, 7, 0); });
        poster.join();
    });
    std::int64_t handledAtMs = -1;
    window.onReceive = [&](WPARAM) { handledAtMs = clock.NowMs(); };
    DelayWithEvents(400, &clock);
    EXPECT_EQ(window.received(), std::vector<WPARAM>{7});
    // Handled when it came, not when the wait was over.
    EXPECT_EQ(handledAtMs, 50);
    // A message does not end the wait: it lasts its whole time.
    EXPECT_EQ(clock.NowMs(), 400);
}

TEST(DelayWithEvents, PassesOnAGivenClockAndHandlesTheMessagesOnTheWay) {
    RecordingWindow window;
    const HWND target = window.handle();
    StepClock clock(20000, [target] { ::PostMessageW(target, kRecordMessage, 20000, 0); });
    std::int64_t handledAtMs = -1;
    window.onReceive = [&](WPARAM) { handledAtMs = clock.NowMs(); };
    const auto started = std::chrono::steady_clock::now();
    DelayWithEvents(60000, &clock);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(clock.NowMs(), 60000);
    EXPECT_EQ(clock.advances, 2);
    EXPECT_EQ(window.received(), std::vector<WPARAM>{20000});
    EXPECT_EQ(handledAtMs, 20000);  // on the way, not once the time was up
}

}  // namespace
}  // namespace qubrelo
