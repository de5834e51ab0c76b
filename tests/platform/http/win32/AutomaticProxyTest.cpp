// The automatic proxy configuration on Windows: the decision over a script's answers (a seam in
// place of WinHTTP: a proxy, direct, a failure falling back to direct and noted once, one ask per
// host), and WinHTTP itself evaluating a configuration script served on loopback.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/http/win32/AutomaticProxy.h"
#include "tests/platform/http/TestServer.h"

namespace qubrelo::http::detail {
namespace {

using testing::Reply;
using testing::TestHttpServer;

// Detection is off, so only the script URL drives the decision.
const AutomaticProxyConfig kScript{.detect = false, .scriptUrl = "http://wpad.lan/proxy.pac"};

// Each row pairs one answer from the seam with the proxy string the cache must return and whether
// a failure note must appear.
struct ScriptRow {
    const char* name;
    ScriptAnswer answer;
    std::string proxy;  // what the cache gives
    bool failureNoted;
};

// gtest prints parameters through this, so failures and test names show the row name instead of
// raw bytes.
void PrintTo(const ScriptRow& row, std::ostream* os) { *os << row.name; }

class ScriptAnswers : public ::testing::TestWithParam<ScriptRow> {};

TEST_P(ScriptAnswers, DecideTheProxy) {
    const ScriptRow& row = GetParam();
    std::vector<std::string> asked;
    // The lambda stands in for WinHTTP: it records each URL asked and returns the row's fixed
    // answer.
    AutomaticProxyCache cache([&](const AutomaticProxyConfig& config, std::string_view url) {
        EXPECT_EQ(config.scriptUrl, kScript.scriptUrl);
        asked.emplace_back(url);
        return row.answer;
    });
    EXPECT_EQ(cache.For(kScript, "http://site.example/sound/1"), row.proxy);
    EXPECT_EQ(cache.FailureNote().empty(), !row.failureNoted) << cache.FailureNote();
    if (row.failureNoted) {
        // The note must carry both the fixed Chinese message and the failure's own text.
        EXPECT_NE(cache.FailureNote().find("自动代理配置脚本失败，已直接连接"), std::string::npos)
            << cache.FailureNote();
        EXPECT_NE(cache.FailureNote().find(row.answer.error().text), std::string::npos)
            << cache.FailureNote();
    }
    // Exactly one ask must happen, with the URL passed unchanged.
    EXPECT_EQ(asked, std::vector<std::string>{"http://site.example/sound/1"});
}

// The rows cover three cases. A proxy string passes through. An empty answer means direct and
// gives "". A failure also gives "" but leaves a note.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptAnswers,
    ::testing::Values(
        ScriptRow{"Proxy", ScriptAnswer(std::string("proxy.lan:3128")), "proxy.lan:3128", false},
        ScriptRow{"Direct", ScriptAnswer(std::string()), "", false},
        ScriptRow{"FailureGoesDirect",
                  ScriptAnswer(Failure{12167, "http://wpad.lan/proxy.pac（错误 12167）"}), "",
                  true}));

TEST(AutomaticProxyCache, AsksOncePerHostAndNotesTheFirstFailureOnly) {
    std::vector<std::string> asked;
    AutomaticProxyCache cache([&](const AutomaticProxyConfig&, std::string_view url) {
        asked.emplace_back(url);
        if (url.find("broken") != std::string_view::npos) {
            return ScriptAnswer(
                Failure{asked.size() == 2 ? 1 : 2, "failure " + std::to_string(asked.size())});
        }
        return ScriptAnswer(std::optional<std::string>("p.lan:8080"));
    });
    EXPECT_EQ(cache.For(kScript, "http://site.example/a"), "p.lan:8080");
    // No ask is expected here. Differences in scheme letter case, host case, user info, path,
    // query and fragment all map to the entry for site.example.
    EXPECT_EQ(cache.For(kScript, "HTTP://user@Site.Example/b?c#d"), "p.lan:8080");
    // Scheme and port each form part of the cache key, so these two lines trigger new asks.
    EXPECT_EQ(cache.For(kScript, "https://site.example/a"), "p.lan:8080");      // another scheme
    EXPECT_EQ(cache.For(kScript, "http://site.example:8080/a"), "p.lan:8080");  // another port
    EXPECT_EQ(cache.For(kScript, "http://broken.example/a"), "");
    EXPECT_EQ(cache.For(kScript, "http://broken2.example/a"), "");
    // broken.example is not asked again: a failed answer is cached like any other.
    EXPECT_EQ(cache.For(kScript, "http://broken.example/again"), "");
    EXPECT_EQ(asked,
              (std::vector<std::string>{"http://site.example/a", "https://site.example/a",
                                        "http://site.example:8080/a", "http://broken.example/a",
                                        "http://broken2.example/a"}));
    // Only the first failure is kept. The note from ask 4 stays, and the one from ask 5 is
    // dropped.
    EXPECT_NE(cache.FailureNote().find("failure 4"), std::string::npos) << cache.FailureNote();
    EXPECT_EQ(cache.FailureNote().find("failure 5"), std::string::npos) << cache.FailureNote();
}

// WinHTTP fetches the script from loopback and runs it for each address.
TEST(WinHttpScript, GivesTheScriptsProxyOrDirect) {
    // The script covers three outcomes: DIRECT for direct.example, a proxy with a direct fallback
    // for *.lan hosts, and a list of two proxies for everything else.
    const std::string script =
        "function FindProxyForURL(url, host) {\n"
        "  if (host == \"direct.example\") return \"DIRECT\";\n"
        "  if (shExpMatch(host, \"*.lan\")) return \"PROXY 127.0.0.1:3999; DIRECT\";\n"
        "  return \"PROXY 127.0.0.1:4000; PROXY 127.0.0.1:4001\";\n"
        "}\n";
    // Any target other than /proxy.pac gets a 404.
    TestHttpServer server([&](const testing::RecordedRequest& request) {
        if (request.target != "/proxy.pac") return Reply::Http(404, "Not Found");
        return Reply::Http(200, "OK", script,
                           {{"Content-Type", "application/x-ns-proxy-autoconfig"}});
    });
    const AutomaticProxyConfig config{.detect = false,
                                      .scriptUrl = "http://" + server.HostPort() + "/proxy.pac"};
    const struct {
        const char* url;
        const char* proxy;
    } rows[] = {{"http://site.example/a", "127.0.0.1:4000"},
                {"https://site.example/a", "127.0.0.1:4000"},
                {"http://box.lan/a", "127.0.0.1:3999"},
                {"http://direct.example/a", ""}};
    for (const auto& row : rows) {
        // This calls WinHTTP for real, which fetches and runs the script served on loopback.
        const ScriptAnswer answer = AskWinHttp(config, row.url);
        ASSERT_TRUE(answer.ok()) << row.url << ": " << answer.error().text;
        EXPECT_EQ(answer.value(), std::optional<std::string>(row.proxy)) << row.url;
    }
}

// A 404 for the script has to surface as a failure whose text names the script URL.
TEST(WinHttpScript, AScriptThatCannotBeFetchedIsAFailure) {
    TestHttpServer server(
        [](const testing::RecordedRequest&) { return Reply::Http(404, "Not Found"); });
    const AutomaticProxyConfig config{.detect = false,
                                      .scriptUrl = "http://" + server.HostPort() + "/proxy.pac"};
    const ScriptAnswer answer = AskWinHttp(config, "http://site.example/a");
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.error().text.find(config.scriptUrl), std::string::npos) << answer.error().text;
    // Through the cache: direct, with the reason noted.
    AutomaticProxyCache cache(&AskWinHttp);
    // With the real WinHTTP seam, the same failure turns into a direct connection plus a note
    // naming the script.
    EXPECT_EQ(cache.For(config, "http://site.example/a"), "");
    EXPECT_NE(cache.FailureNote().find(config.scriptUrl), std::string::npos);
}

}  // namespace
}  // namespace qubrelo::http::detail
