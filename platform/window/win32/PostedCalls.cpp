#include "platform/window/win32/PostedCalls.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace qubrelo::win32 {
namespace {

constexpr wchar_t kClassName[] = L"QubreloPostedCalls";
constexpr UINT kRunCalls = WM_APP + 1;

// The calls wait in a queue of our own behind our own lock; the posted message carries none of
// them, so a message the system drops (its window gone) loses nothing that is still owed.
class PostedCalls final : public WindowThreadCalls {
  public:
    static std::unique_ptr<PostedCalls> Make() {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &PostedCalls::Procedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        if (::RegisterClassExW(&windowClass) == 0 &&
            ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            return nullptr;
        }
        std::unique_ptr<PostedCalls> calls(new PostedCalls());
        // Message-only: never shown, never enumerated, but its thread's loops dispatch to it.
        calls->receiver_ = ::CreateWindowExW(0, kClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                             nullptr, ::GetModuleHandleW(nullptr), calls.get());
        if (calls->receiver_ == nullptr) return nullptr;
        return calls;
    }

    ~PostedCalls() override {
        std::deque<std::function<void()>> dropped;
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.swap(calls_);
        }
        // The system drops the messages still posted to it; closed_ keeps new ones from coming.
        ::DestroyWindow(receiver_);
    }

    void Post(std::function<void()> call) override {
        const std::lock_guard lock(mutex_);
        if (closed_) return;
        calls_.push_back(std::move(call));
        PostWakes();
    }

  private:
    PostedCalls() = default;

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        } else if (message == kRunCalls) {
            auto* calls =
                reinterpret_cast<PostedCalls*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            if (calls != nullptr) calls->RunOne();
            return 0;
        } else if (message == WM_NCDESTROY) {
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    // One message per call, each running the oldest call waiting: a call that handles messages
    // while it waits lets those posted after it run meanwhile, still in order. When the queue of
    // messages is full, a call waits for the next message that gets through. Under the lock.
    void PostWakes() {
        while (wakes_ < calls_.size() && ::PostMessageW(receiver_, kRunCalls, 0, 0) != FALSE) {
            ++wakes_;
        }
    }

    void RunOne() {
        std::function<void()> call;
        {
            const std::lock_guard lock(mutex_);
            if (wakes_ > 0) --wakes_;
            if (calls_.empty()) return;
            call = std::move(calls_.front());
            calls_.pop_front();
            PostWakes();
        }
        call();
    }

    HWND receiver_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
    std::size_t wakes_ = 0;  // messages posted and not yet handled
    bool closed_ = false;
};

}  // namespace

std::unique_ptr<WindowThreadCalls> MakePostedWindowThreadCalls() { return PostedCalls::Make(); }

}  // namespace qubrelo::win32
