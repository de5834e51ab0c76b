#pragma once

// A bus for the freedesktop shell that records what the shell asks and lets the test answer, so
// the window's tests see its calls to the file manager and the notices without a bus.

#include <QString>
#include <QUrl>
#include <QVariantList>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/desktop/posix/DesktopBus.h"
#include "platform/desktop/posix/FreedesktopShell.h"

namespace qubrelo::testing {

// Owned by the test; the bus and the shell write into it while they live.
struct BusRecord {
    struct Pending {
        DesktopBus::Call call;
        DesktopBus::ReplyHandler reply;
    };

    std::vector<DesktopBus::Call> calls;                     // every call, in order
    std::vector<Pending> unanswered;                         // oldest first
    std::map<QString, DesktopBus::SignalHandler> listeners;  // by "interface.member"
    std::vector<QUrl> openedUrls;                            // the shell's fallback opener

    // Answers the oldest unanswered call: with values, or as failed.
    void Answer(std::optional<QVariantList> reply) {
        Pending pending = std::move(unanswered.front());
        unanswered.erase(unanswered.begin());
        pending.reply(std::move(reply));
    }
    // A signal from the bus; false when nothing listens for it.
    bool Emit(const QString& interface, const QString& member, const QVariantList& arguments) {
        const auto listener = listeners.find(interface + "." + member);
        if (listener == listeners.end()) {
            return false;
        }
        listener->second(arguments);
        return true;
    }
    std::vector<DesktopBus::Call> CallsOf(const QString& method) const {
        std::vector<DesktopBus::Call> found;
        for (const DesktopBus::Call& call : calls) {
            if (call.method == method) {
                found.push_back(call);
            }
        }
        return found;
    }
};

class RecordingBus final : public DesktopBus {
  public:
    explicit RecordingBus(BusRecord& record) : record_(record) {}
    ~RecordingBus() override {
        // Nothing of the shell's may be called once it has gone.
        record_.unanswered.clear();
        record_.listeners.clear();
    }

    void Send(const Call& call, ReplyHandler onReply) override {
        record_.calls.push_back(call);
        record_.unanswered.push_back({call, std::move(onReply)});
    }
    bool Listen(const QString&, const QString& interface, const QString& member,
                SignalHandler onSignal) override {
        record_.listeners[interface + "." + member] = std::move(onSignal);
        return true;
    }

  private:
    BusRecord& record_;
};

inline std::unique_ptr<DesktopShell> RecordingShell(BusRecord& record) {
    return std::make_unique<FreedesktopShell>(
        std::make_unique<RecordingBus>(record),
        [&record](const QUrl& url) { record.openedUrls.push_back(url); });
}

}  // namespace qubrelo::testing
