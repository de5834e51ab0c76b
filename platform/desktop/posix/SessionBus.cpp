/*
 * Implements DesktopBus over Qt D-Bus. The connection comes from a supplied factory, called at the
 * first Send or Listen. Method calls go out asynchronously, and a watcher's finished signal runs
 * the reply handler. Every signal reaches one slot, which passes it to the listeners whose
 * interface and member match. MakeSessionBus uses the shared session bus; MakeBusAt makes a named
 * private connection, which is closed when the object is destroyed if it was ever made.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/desktop/posix/DesktopBus.h"

namespace qubrelo {
namespace {

class SessionBus final : public QObject, public DesktopBus {
    Q_OBJECT

  public:
    // connect: the connection to use, made at the first call; privateName: the name a private
    // connection was made under, closed with this object.
    SessionBus(std::function<QDBusConnection()> connect, QString privateName)
        : connect_(std::move(connect)), privateName_(std::move(privateName)) {}
    // Only a private connection is disconnected; the shared session bus, which has an empty name
    // here, is left open.
    ~SessionBus() override {
        if (connection_ && !privateName_.isEmpty()) {
            QDBusConnection::disconnectFromBus(privateName_);
        }
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    void Send(const Call& call, ReplyHandler onReply) override {
        const std::optional<QDBusConnection> bus = Connection();
        if (!bus) {
            // Queued, so the failure reaches onReply later from the event loop, never inside Send.
            QMetaObject::invokeMethod(
                this, [onReply = std::move(onReply)] { onReply(std::nullopt); },
                Qt::QueuedConnection);
            return;
        }
        QDBusMessage message =
            QDBusMessage::createMethodCall(call.service, call.path, call.interface, call.method);
        message.setArguments(call.arguments);
        // Parented to the bus: a reply that comes after it has gone runs nothing.
        auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(message), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [watcher, onReply = std::move(onReply)] {
                    // deleteLater rather than delete, as the watcher is still emitting finished
                    // while this runs.
                    watcher->deleteLater();
                    if (watcher->isError()) {
                        onReply(std::nullopt);
                    } else {
                        onReply(watcher->reply().arguments());
                    }
                });
    }

    bool Listen(const QString& path, const QString& interface, const QString& member,
                SignalHandler onSignal) override {
        std::optional<QDBusConnection> bus = Connection();
        if (!bus ||
            !bus->connect(QString(), path, interface, member, this, SLOT(OnSignal(QDBusMessage)))) {
            return false;
        }
        listeners_.push_back({interface, member, std::move(onSignal)});
        return true;
    }

  private slots:
    void OnSignal(const QDBusMessage& message) {
        // Every connected signal arrives at this one slot, so the interface and member choose the
        // handlers; the path is not compared again.
        for (const Listener& listener : listeners_) {
            if (listener.interface == message.interface() && listener.member == message.member()) {
                listener.onSignal(message.arguments());
            }
        }
    }

  private:
    struct Listener {
        QString interface;
        QString member;
        SignalHandler onSignal;
    };

    // Connected at the first use, not when the window starts: most runs never need the bus.
    std::optional<QDBusConnection> Connection() {
        // connect_ runs only once: a connection that failed stays cached, and every later call
        // fails too.
        if (!connection_) {
            connection_ = connect_();
        }
        if (!connection_->isConnected()) {
            return std::nullopt;
        }
        return connection_;
    }

    std::function<QDBusConnection()> connect_;
    QString privateName_;
    std::optional<QDBusConnection> connection_;
    std::vector<Listener> listeners_;
};

}  // namespace

std::unique_ptr<DesktopBus> MakeSessionBus() {
    return std::make_unique<SessionBus>([] { return QDBusConnection::sessionBus(); }, QString());
}

std::unique_ptr<DesktopBus> MakeBusAt(const QString& address) {
    // This name identifies the private connection to disconnectFromBus when the object is
    // destroyed.
    const QString name = QStringLiteral("qubrelo-desktop ") + address;
    return std::make_unique<SessionBus>(
        [address, name] { return QDBusConnection::connectToBus(address, name); }, name);
}

}  // namespace qubrelo

#include "SessionBus.moc"
