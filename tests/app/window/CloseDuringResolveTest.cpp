// Closing the window while a lookup's host name is still being resolved: the close must not wait
// for the resolver. This program resolves names of its own, so that a name lookup can stall.

#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <QLineEdit>
#include <QtTest>
#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>

#include "app/window/Controls.h"
#include "app/window/SharedState.h"
#include "app/window/view/posix/MainWindow.h"
#include "tests/app/window/TestConfig.h"

namespace {

std::atomic<int> stalledLookups{0};

bool Stalls(const char* node) {
    return node != nullptr && std::string_view(node).ends_with(".stall.test");
}

}  // namespace

// Every name lookup of this program comes here. Names under .stall.test never resolve: the
// call blocks for as long as the process lives, like a resolver that gets no answer. Others go
// to the C library's resolver.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
    if (Stalls(node)) {
        ++stalledLookups;
        for (;;) ::pause();
    }
    using Resolver = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto next = reinterpret_cast<Resolver>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return next == nullptr ? EAI_FAIL : next(node, service, hints, result);
}

using namespace qubrelo;

class CloseDuringResolveTest : public QObject {
    Q_OBJECT

  private slots:
    void closeDoesNotWaitForAStalledNameLookup() {
        AppConfig config = OfflineTestConfig();
        config.apiHost = "api.stall.test";
        std::unique_ptr<SharedState> state = CreateSharedState();
        auto window = std::make_unique<MainWindow>(config, *state);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto* edit = window->findChild<QLineEdit*>(QString::fromUtf8(controls::kLinkEdit.data()));
        QVERIFY(edit);

        edit->setText(QString::fromUtf8("https://www.site.example/#id=5"));
        QTRY_COMPARE_WITH_TIMEOUT(stalledLookups.load(), 1, 20000);
        QCOMPARE(window->Context().workers.RunningWorkers(), 1);

        // Were the close to wait for the resolver, it would never return.
        QVERIFY(window->close());
        QCOMPARE(window->Context().workers.RunningWorkers(), 0);
        QCOMPARE(stalledLookups.load(), 1);
        window.reset();
        ReleaseSharedState(state);
    }
};

QTEST_MAIN(CloseDuringResolveTest)
#include "CloseDuringResolveTest.moc"
