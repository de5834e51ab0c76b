#include <stdlib.h>

#include <QtTest>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/AppConfig.h"
#include "app/core/SoundReply.h"
#include "app/options/ValueChecks.h"
#include "app/window/Handlers.h"
#include "app/window/SaveDownload.h"
#include "app/window/SharedState.h"
#include "app/window/view/posix/MainWindow.h"
#include "tests/app/window/TestConfig.h"
#include "tests/platform/http/TestServer.h"

using namespace qubrelo;
using qubrelo::testing::Reply;
using qubrelo::testing::TestHttpServer;
using qubrelo::testing::TinyProxy;

namespace {

// Sets (or, with nullopt, removes) environment variables for one test and puts them back after.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(
        const std::vector<std::pair<std::string, std::optional<std::string>>>& values) {
        for (const auto& [name, value] : values) {
            const char* before = getenv(name.c_str());
            saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            Apply(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) Apply(name, value);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    static void Apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

enum class Route { Direct, Proxy, Refused };

}  // namespace

// The lookup, a save and the update check each go through the run's proxy, else through the
// proxy variables as curl reads them, else directly; tinyproxy's log shows what it forwarded.
class ProxyTest : public QObject {
    Q_OBJECT

  private slots:
    void everyTransferTakesTheRunsRoute_data();
    void everyTransferTakesTheRunsRoute();
    void aFailedSaveShowsNoProxyPassword_data();
    void aFailedSaveShowsNoProxyPassword();
};

void ProxyTest::everyTransferTakesTheRunsRoute_data() {
    QTest::addColumn<QString>("proxyOption");
    QTest::addColumn<bool>("proxyWantsCredentials");
    // "NAME=value" entries separated by ";": the proxy variables set for the row, every other
    // one unset.
    QTest::addColumn<QString>("variables");
    QTest::addColumn<int>("route");
    const auto row = [](const char* name, const char* option, bool credentials,
                        const char* variables, Route route) {
        QTest::newRow(name) << option << credentials << variables << static_cast<int>(route);
    };
    row("no proxy anywhere: direct", "", false, "", Route::Direct);
    row("option host:port", "%1", false, "", Route::Proxy);
    row("option with credentials", "http://us%65r:s3cret@%1", true, "", Route::Proxy);
    row("option with wrong credentials", "http://user:wrong@%1", true, "", Route::Refused);
    row("option without the credentials the proxy wants", "%1", true, "", Route::Refused);
    row("option beats the variables", "%1", false,
        "http_proxy=http://127.0.0.1:9;all_proxy=http://127.0.0.1:9", Route::Proxy);
    // libcurl asks no_proxy even of a proxy it is given.
    row("no_proxy exempts the host from the option's proxy too", "%1", false, "no_proxy=127.0.0.1",
        Route::Direct);
    row("http_proxy variable", "", false, "http_proxy=http://%1", Route::Proxy);
    row("http_proxy with credentials", "", true, "http_proxy=http://user:s3cret@%1", Route::Proxy);
    // Upper case it may come from a request's "Proxy:" header in a CGI program: libcurl leaves
    // it alone on purpose.
    row("upper-case HTTP_PROXY is ignored", "", false, "HTTP_PROXY=http://%1", Route::Direct);
    row("https_proxy is for https addresses alone", "", false, "https_proxy=http://%1",
        Route::Direct);
    row("all_proxy variable", "", false, "all_proxy=http://%1", Route::Proxy);
    row("upper-case ALL_PROXY", "", false, "ALL_PROXY=http://%1", Route::Proxy);
    row("http_proxy beats all_proxy", "", false,
        "http_proxy=http://%1;all_proxy=http://127.0.0.1:9", Route::Proxy);
    row("no_proxy exempts the host", "", false, "http_proxy=http://%1;no_proxy=127.0.0.1",
        Route::Direct);
    row("upper-case NO_PROXY exempts the host", "", false,
        "http_proxy=http://%1;NO_PROXY=127.0.0.1", Route::Direct);
}

void ProxyTest::everyTransferTakesTheRunsRoute() {
    QFETCH(QString, proxyOption);
    QFETCH(bool, proxyWantsCredentials);
    QFETCH(QString, variables);
    QFETCH(int, route);

    TinyProxy proxy(proxyWantsCredentials
                        ? std::optional<std::pair<std::string, std::string>>({"user", "s3cret"})
                        : std::nullopt);
    QVERIFY2(proxy.ok(), "tinyproxy did not start");
    const QString hostPort = QString::fromStdString(proxy.HostPort());
    // "%1" in a row's text stands for the proxy's host:port.
    const auto optional = [&hostPort](QString text) {
        text.replace(QStringLiteral("%1"), hostPort);
        return text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString());
    };
    std::vector<std::pair<std::string, std::optional<std::string>>> values;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        values.emplace_back(name, std::nullopt);
    }
    for (const QString& entry : variables.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        const std::string name = entry.left(equals).toStdString();
        for (auto& [known, value] : values) {
            if (known == name) value = optional(entry.mid(equals + 1));
        }
    }
    const ScopedEnvironment environment(values);

    TestHttpServer server([](const testing::RecordedRequest& request) {
        return Reply::Http(200, "OK", "answer to " + request.target);
    });
    const testing::TemporaryDirectory saves;
    AppConfig config = OfflineTestConfig();
    config.apiHost = server.HostPort();
    config.updateHost = server.HostPort();
    config.saveDirectory = saves.path().string();
    if (!proxyOption.isEmpty()) {
        const std::string given = *optional(proxyOption);
        QVERIFY(!options::CheckProxyValue(given));
        config.proxy = options::NormalizedProxy(given);
    }

    std::unique_ptr<SharedState> state = CreateSharedState();
    Text lookupReply;
    SaveOutcome saved;
    {
        MainWindow window(config, *state);
        lookupReply = QuerySoundInfo(config, "7").reply;
        saved = SaveUrlToCurrentDirectory(window.Context(), server.Url("/32.mp3"), "32BT----");
        window.Context().window.AnswerNextMessageBox(kMessageBoxResultOk);
        OnCheckUpdateClicked(window.Context());
        window.StopAndJoinWorkers();
    }
    ReleaseSharedState(state);

    const auto requests = server.Requests();
    if (static_cast<Route>(route) == Route::Refused) {
        QCOMPARE(requests.size(), std::size_t{0});
        // The page fetch hands back the proxy's own refusal page, never the service's answer.
        QVERIFY(lookupReply.find("answer to") == Text::npos);
        QVERIFY(!saved.saved);
        return;
    }
    QCOMPARE(requests.size(), std::size_t{3});
    QCOMPARE(requests[0].target, std::string("/sound/getsound?soundid=7"));
    QCOMPARE(requests[1].target, std::string("/32.mp3"));
    QCOMPARE(requests[2].target, std::string("/Kq.txt"));
    const std::string proxyLog = proxy.Log();
    for (const auto& request : requests) {
        const bool viaProxy = proxyLog.find(request.target) != std::string::npos;
        QVERIFY2(viaProxy == (static_cast<Route>(route) == Route::Proxy),
                 (request.target + " in the proxy's log:\n" + proxyLog).c_str());
        // Credentials are for the proxy alone, never passed on to the server.
        QVERIFY(!request.Header("Proxy-Authorization").has_value());
    }
    QCOMPARE(lookupReply, Text("answer to /sound/getsound?soundid=7"));
    QVERIFY(saved.saved);
}

void ProxyTest::aFailedSaveShowsNoProxyPassword_data() {
    QTest::addColumn<QString>("httpProxyVariable");
    // libcurl refuses each and quotes it, password and all, in its error text.
    QTest::newRow("space in the password") << QStringLiteral("http://user:Zq7 Xk9@127.0.0.1:1");
    QTest::newRow("unknown scheme") << QStringLiteral("gopher://user:Zq7Xk9@127.0.0.1:1");
    QTest::newRow("longer than libcurl's error text")
        << QStringLiteral("http://user:%1 Xk9@127.0.0.1:1")
               .arg(QStringLiteral("Zq7").repeated(100));
}

// The failure's account goes to the status label's tooltip and to standard error.
void ProxyTest::aFailedSaveShowsNoProxyPassword() {
    QFETCH(QString, httpProxyVariable);
    const ScopedEnvironment environment({{"http_proxy", httpProxyVariable.toStdString()},
                                         {"HTTP_PROXY", std::nullopt},
                                         {"all_proxy", std::nullopt},
                                         {"ALL_PROXY", std::nullopt},
                                         {"no_proxy", std::nullopt},
                                         {"NO_PROXY", std::nullopt}});
    TestHttpServer server(
        [](const testing::RecordedRequest&) { return Reply::Http(200, "OK", "sound"); });
    const testing::TemporaryDirectory saves;
    AppConfig config = OfflineTestConfig();
    config.saveDirectory = saves.path().string();

    std::unique_ptr<SharedState> state = CreateSharedState();
    SaveOutcome saved;
    {
        MainWindow window(config, *state);
        saved = SaveUrlToCurrentDirectory(window.Context(), server.Url("/32.mp3"), "32BT----");
        window.StopAndJoinWorkers();
    }
    ReleaseSharedState(state);

    QVERIFY(!saved.saved);
    QCOMPARE(server.Requests().size(), std::size_t{0});
    const QByteArray detail = QByteArray::fromStdString(saved.failureDetail);
    QVERIFY2(detail.contains("user:***"), detail.constData());
    QVERIFY2(!detail.contains("Zq7") && !detail.contains("Xk9"), detail.constData());
}

QTEST_MAIN(ProxyTest)
#include "ProxyTest.moc"
