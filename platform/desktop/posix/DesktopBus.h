#pragma once

// The session bus as the freedesktop shell uses it: method calls whose replies come later, and
// signals. The shell reaches the bus only through this, so tests can record its calls and
// answer them without a bus.

#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

namespace qubrelo {

class DesktopBus {
  public:
    struct Call {
        QString service;
        QString path;
        QString interface;
        QString method;
        QVariantList arguments;
    };
    // The call's return values, or nothing when it failed: no bus, nobody owns the service, or
    // an error reply.
    using ReplyHandler = std::function<void(std::optional<QVariantList>)>;
    using SignalHandler = std::function<void(const QVariantList&)>;

    DesktopBus() = default;
    DesktopBus(const DesktopBus&) = delete;
    DesktopBus& operator=(const DesktopBus&) = delete;
    virtual ~DesktopBus() = default;

    // Sends the call. onReply runs once, later, on this thread (never inside Send), unless the
    // bus object is gone by then.
    virtual void Send(const Call& call, ReplyHandler onReply) = 0;

    // From now on, every signal `member` of `interface` sent from `path` runs onSignal with its
    // arguments, on this thread. False when there is no bus to listen on.
    virtual bool Listen(const QString& path, const QString& interface, const QString& member,
                        SignalHandler onSignal) = 0;
};

// The user's session bus, connected at the first call; without one every call fails (its reply
// handler gets nothing).
std::unique_ptr<DesktopBus> MakeSessionBus();
// A bus at a given address, such as a private one a test starts, in the same way.
std::unique_ptr<DesktopBus> MakeBusAt(const QString& address);

}  // namespace qubrelo
