#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/window/posix/QtWindowThreadCalls.h"

namespace qubrelo {
namespace {

// The calls wait in a queue of our own behind our own lock, and a posted event carries none of
// them: Qt's locks are futex based and invisible to the thread checker, so nothing may pass
// between the threads through Qt alone. The event is made under the lock, and the window's thread
// takes the lock before Qt deletes the event, so even its memory is seen to change hands.
class QueuedCalls final : public WindowThreadCalls {
  public:
    QueuedCalls() : receiver_(std::make_unique<Receiver>(*this)) {}

    ~QueuedCalls() override {
        std::deque<std::function<void()>> dropped;
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.swap(calls_);
        }
        // Deleting the receiver drops its pending events; the lock above ordered their making
        // before this.
        receiver_.reset();
    }

    void Post(std::function<void()> call) override {
        const std::lock_guard lock(mutex_);
        if (closed_) return;
        calls_.push_back(std::move(call));
        Wake();
    }

  private:
    // Lives on the window's thread, so its events are handled there. It does not read the event:
    // every piece of state comes through the lock.
    class Receiver final : public QObject {
      public:
        explicit Receiver(QueuedCalls& owner) : owner_(owner) {}

      protected:
        void customEvent(QEvent*) override { owner_.RunWaiting(); }

      private:
        QueuedCalls& owner_;
    };

    // One at a time, in order, so that a call posted while they run joins the end of the queue.
    // A call that handles events itself (a handler that waits) does not hold back the calls
    // after it: while any wait, a wake is pending, and the events handled inside the call run
    // them.
    void RunWaiting() {
        {
            const std::lock_guard lock(mutex_);
            wakePending_ = false;
        }
        for (;;) {
            std::function<void()> call;
            {
                const std::lock_guard lock(mutex_);
                if (calls_.empty()) {
                    return;
                }
                call = std::move(calls_.front());
                calls_.pop_front();
                if (!calls_.empty()) {
                    Wake();
                }
            }
            call();
        }
    }

    // Under the lock.
    void Wake() {
        if (!wakePending_) {
            wakePending_ = true;
            QCoreApplication::postEvent(receiver_.get(), new QEvent(QEvent::User));
        }
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
    bool wakePending_ = false;  // a wake event is posted and not yet handled
    bool closed_ = false;
    std::unique_ptr<Receiver> receiver_;
};

}  // namespace

std::unique_ptr<WindowThreadCalls> MakeWindowThreadCalls(QWidget&) {
    return std::make_unique<QueuedCalls>();
}

}  // namespace qubrelo
