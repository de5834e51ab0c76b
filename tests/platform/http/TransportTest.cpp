// The session / connection / request transport against loopback peers.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/ConnectionCache.h"
#include "platform/http/HttpTransport.h"
#include "platform/http/TransferLimits.h"
#include "platform/http/detail/CurlHandle.h"
#include "tests/platform/http/TestServer.h"

namespace qubrelo::http {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::TestHttpServer;

std::u16string Wide(std::string_view s) { return std::u16string(s.begin(), s.end()); }

struct Outcome {
    std::string failedAt;  // "" when every stage worked
    Error error;
    std::string body;
    std::string headers;
    int status = 0;
    std::optional<std::uint64_t> contentLength;
};

struct Settings {
    std::string verb = "GET";
    std::string headers;
    std::string body;
    bool follow = true;
    RedirectPolicy policy;  // set on the request when not empty
    std::string proxy;
    bool proxyFromEnvironment = false;  // with no proxy: the proxy variables as libcurl reads them
    int setupMs = 5000;                 // resolve and connect
    int sendMs = 30000;
    int receiveMs = 30000;
    // After this many reads the rest of the body is read with ReadAll; -1: never.
    int readAllAfter = -1;
    std::size_t readAllLimit = SIZE_MAX;  // ReadAll's reader refuses a body longer than this
    bool readBody = true;                 // false: the request ends once the headers are in
    std::shared_ptr<ConnectionCache> connections;  // the session's
    const TestHooks* testHooks = nullptr;          // the session's
    TransferLimits limits;
};

Outcome Exchange(const std::string& url, const Settings& settings = {}) {
    Outcome out;
    const auto fail = [&](const char* stage, Error error) {
        out.failedAt = stage;
        out.error = std::move(error);
        return out;
    };
    auto parts = CrackUrl(Wide(url));
    if (!parts.ok()) return fail("crack", parts.error());
    auto session = HttpSession::Open(!settings.proxy.empty()         ? AccessType::NamedProxy
                                     : settings.proxyFromEnvironment ? AccessType::EnvironmentProxy
                                                                     : AccessType::NoProxy,
                                     Wide(settings.proxy), settings.testHooks);
    if (!session.ok()) return fail("session", session.error());
    session->SetConnectionCache(settings.connections);
    auto connection = HttpConnection::Connect(*session, parts->host, parts->port);
    if (!connection.ok()) return fail("connect", connection.error());
    auto request = HttpRequest::Open(*connection, Wide(settings.verb), parts->path + parts->extra,
                                     parts->scheme == Scheme::Https);
    if (!request.ok()) return fail("request", request.error());
    HttpRequest& r = *request;
    if (auto e =
            r.SetTimeouts(settings.setupMs, settings.setupMs, settings.sendMs, settings.receiveMs);
        !e.ok())
        return fail("timeouts", e);
    if (auto e = r.SetFollowRedirects(settings.follow); !e.ok()) return fail("redirects", e);
    if (auto e = r.SetTransferLimits(settings.limits); !e.ok()) return fail("limits", e);
    if (settings.policy) {
        if (auto e = r.SetRedirectPolicy(settings.policy); !e.ok()) return fail("policy", e);
    }
    if (!settings.headers.empty()) {
        if (auto e = r.AddHeaders(Wide(settings.headers), true); !e.ok()) return fail("headers", e);
    }
    const std::span<const std::uint8_t> body(
        reinterpret_cast<const std::uint8_t*>(settings.body.data()), settings.body.size());
    if (auto e = r.Send(body); !e.ok()) return fail("send", e);
    if (auto e = r.ReceiveResponse(); !e.ok()) return fail("receive", e);
    out.headers = r.RawHeaders();
    out.status = r.StatusCode();
    out.contentLength = r.ContentLength();
    for (int reads = 0; settings.readBody; ++reads) {
        if (reads == settings.readAllAfter) {
            const auto append = [&](std::span<const std::uint8_t> chunk) {
                if (out.body.size() + chunk.size() > settings.readAllLimit) return false;
                out.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                return true;
            };
            if (auto e = r.ReadAll(append); !e.ok()) return fail("read all", e);
            break;
        }
        std::size_t count = 0;
        if (auto e = r.QueryDataAvailable(count); !e.ok() || count == 0) break;
        std::string chunk(count, '\0');
        std::size_t read = 0;
        if (auto e = r.Read(std::span(reinterpret_cast<std::uint8_t*>(chunk.data()), count), read);
            !e.ok()) {
            return fail("read", e);
        }
        out.body.append(chunk, 0, read);
    }
    return out;
}

TEST(CrackUrl, SplitsAddresses) {
    struct Case {
        const char* url;
        bool ok;
        Scheme scheme;
        const char* host;
        int port;
        const char* path;
        const char* extra;
    };
    const Case cases[] = {
        {"http://a.example/x/y?q=1#f", true, Scheme::Http, "a.example", 80, "/x/y", "?q=1#f"},
        {"HTTPS://a.example", true, Scheme::Https, "a.example", 443, "", ""},
        {"http://a.example?q", true, Scheme::Http, "a.example", 80, "", "?q"},
        {"http://u:p@a.example:8080/", true, Scheme::Http, "a.example", 8080, "/", ""},
        {"http://[::1]:81/p", true, Scheme::Http, "[::1]", 81, "/p", ""},
        // The host as libcurl connects to it; the rest as written.
        {"http://127.1:8/", true, Scheme::Http, "127.0.0.1", 8, "/", ""},
        {"http://[0:0::0001]/", true, Scheme::Http, "[::1]", 80, "/", ""},
        {"http://a.example/a/../b?", true, Scheme::Http, "a.example", 80, "/a/../b", "?"},
        {"http://a.example/a b#", true, Scheme::Http, "a.example", 80, "/a b", "#"},
        {"http://a.example:0/", false, Scheme::Http, "", 0, "", ""},
        {"http://a.example:/", true, Scheme::Http, "a.example", 80, "/", ""},
        {"http://a b/", false, Scheme::Http, "", 0, "", ""},
        {"http://[::1/", false, Scheme::Http, "", 0, "", ""},
        {"", false, Scheme::Http, "", 0, "", ""},
        {"ftp://a.example/", false, Scheme::Http, "", 0, "", ""},
        {"http:///path", false, Scheme::Http, "", 0, "", ""},
        {"http://a.example:99999/", false, Scheme::Http, "", 0, "", ""},
        {"http://a.example:8x/", false, Scheme::Http, "", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto r = CrackUrl(Wide(c.url));
        ASSERT_EQ(r.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.error().code, ErrorCode::InvalidUrl);
            continue;
        }
        EXPECT_EQ(r->scheme, c.scheme);
        EXPECT_EQ(r->host, Wide(c.host));
        EXPECT_EQ(r->port, c.port);
        EXPECT_EQ(r->path, Wide(c.path));
        EXPECT_EQ(r->extra, Wide(c.extra));
    }
}

TEST(SplitUrl, ReadsAnyScheme) {
    struct Case {
        const char* url;
        bool ok;
        const char* scheme;
        std::optional<std::string> user;
        std::optional<std::string> password;
        const char* host;
        std::optional<std::uint16_t> port;
        const char* rest;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {"socks5h://u:p%40@H.example:1080/", true, "socks5h", "u", "p%40", "H.example", 1080, "/"},
        {"HTTP://h:", true, "http", none, none, "h", std::nullopt, ""},
        {"x://@h", true, "x", "", none, "h", std::nullopt, ""},
        {"http://[0:0::1]:1?q", true, "http", none, none, "[::1]", 1, "?q"},
        {"http://[::FF:E0FF]", true, "http", none, none, "[::0.255.224.255]", std::nullopt, ""},
        {"http://0x7f.1/a\tb", true, "http", none, none, "127.0.0.1", std::nullopt, "/a\tb"},
        {"h:1", false, "", none, none, "", std::nullopt, ""},
        {"http://[fe80::1%25eth0]/", false, "", none, none, "", std::nullopt, ""},
        {"http://a b/", false, "", none, none, "", std::nullopt, ""},
        {"http://h:65536", false, "", none, none, "", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto r = SplitUrl(c.url);
        ASSERT_EQ(r.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.error().code, ErrorCode::InvalidUrl);
            continue;
        }
        EXPECT_EQ(r->scheme, c.scheme);
        EXPECT_EQ(r->user, c.user);
        EXPECT_EQ(r->password, c.password);
        EXPECT_EQ(r->host, c.host);
        EXPECT_EQ(r->port, c.port);
        EXPECT_EQ(r->rest, c.rest);
    }
}

TEST(HttpSession, ChoosesTheProxyPerScheme) {
    struct Case {
        const char* list;
        const char* http;
        const char* https;
    };
    const Case cases[] = {
        {"http=p:1", "p:1", ""},
        {"p:2", "p:2", "p:2"},
        {"https=s:3;http=p:4", "p:4", "s:3"},
        {"HTTP=p:5 q:6", "p:5", "q:6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        const auto session = HttpSession::Open(AccessType::NamedProxy, Wide(c.list));
        ASSERT_TRUE(session.ok());
        EXPECT_EQ(session->ProxyFor(Scheme::Http), c.http);
        EXPECT_EQ(session->ProxyFor(Scheme::Https), c.https);
    }
    EXPECT_FALSE(HttpSession::Open(AccessType::NamedProxy, u"").ok());
    EXPECT_EQ(HttpSession::Open(AccessType::NoProxy, u"p:1")->ProxyFor(Scheme::Http), "");
}

TEST(HttpRequest, SendsOurHeadersAndNothingOfLibcurlsOwn) {
    TestHttpServer server([](const auto&) { return Reply::Http(200, "OK", "x"); });
    Settings settings;
    settings.verb = "POST";
    settings.body = "a=1";
    settings.headers = "X-One: 1\r\n\r\nx-one: 2\r\nUser-Agent: agent";
    const Outcome out = Exchange(server.Url("/p"), settings);
    ASSERT_EQ(out.failedAt, "") << out.error.message;
    const auto request = server.Requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.body, "a=1");
    EXPECT_EQ(request.HeaderCount("X-One"), 1);  // the later line replaced the earlier one
    EXPECT_EQ(request.Header("X-One"), "2");
    EXPECT_EQ(request.Header("User-Agent"), "agent");
    EXPECT_EQ(request.HeaderCount("Accept"), 0);
    EXPECT_EQ(request.HeaderCount("Expect"), 0);
    EXPECT_EQ(request.HeaderCount("Content-Type"), 0);
}

TEST(HttpRequest, RefusesAHeaderLineWithoutName) {
    TestHttpServer server([](const auto&) { return Reply::Http(200, "OK"); });
    Settings settings;
    settings.headers = "no colon here";
    EXPECT_EQ(Exchange(server.Url("/"), settings).failedAt, "headers");
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(HttpRequest, RawHeadersAreThoseOfTheFinalResponse) {
    TestHttpServer server([](const testing::RecordedRequest& r) {
        if (r.target == "/1") return Reply::Http(301, "Moved", "one", {{"Location", "/2"}});
        if (r.target == "/2") return Reply::Http(302, "Found", "two", {{"location", "/3"}});
        return Reply::Raw(
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nX-Odd-CASE: v\r\nContent-Length: "
            "4\r\n\r\ndone");
    });
    const Outcome followed = Exchange(server.Url("/1"));
    ASSERT_EQ(followed.failedAt, "") << followed.error.message;
    EXPECT_EQ(followed.headers, "HTTP/1.1 200 OK\r\nX-Odd-CASE: v\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(followed.body, "done");
    EXPECT_EQ(server.RequestCount(), 3u);

    Settings refuse;
    refuse.follow = false;
    const Outcome refused = Exchange(server.Url("/1"), refuse);
    ASSERT_EQ(refused.failedAt, "");
    EXPECT_EQ(refused.status, 301);
    EXPECT_EQ(refused.body, "one");
    EXPECT_NE(refused.headers.find("Location: /2\r\n"), std::string::npos);
}

// The request asks its redirect policy about each target it would follow, resolved against the
// address that answered, and fails without asking a refused target anything.
TEST(HttpRequest, RedirectPolicyJudgesEachTarget) {
    TestHttpServer elsewhere([](const auto&) { return Reply::Http(200, "OK", "elsewhere"); });
    TestHttpServer origin([&](const testing::RecordedRequest& r) {
        if (r.target == "/a/1") return Reply::Http(301, "Moved", "one", {{"Location", "2"}});
        if (r.target == "/a/2") {
            return Reply::Http(302, "Found", "two", {{"Location", elsewhere.Url("/3")}});
        }
        return Reply::Http(200, "OK", "origin " + r.target);
    });
    std::vector<std::string> asked;
    Settings settings;
    settings.policy = [&](std::string_view url) {
        asked.emplace_back(url);
        return url.starts_with(origin.Url("/"));
    };

    const Outcome refused = Exchange(origin.Url("/a/1"), settings);
    EXPECT_EQ(refused.failedAt, "receive");
    EXPECT_EQ(refused.error.code, ErrorCode::RedirectTargetRefused) << refused.error.message;
    EXPECT_EQ(asked, (std::vector<std::string>{origin.Url("/a/2"), elsewhere.Url("/3")}));
    EXPECT_EQ(elsewhere.RequestCount(), 0u);

    // Redirects that are not followed are not judged: the 301 itself is the answer.
    asked.clear();
    settings.follow = false;
    const Outcome unfollowed = Exchange(origin.Url("/a/1"), settings);
    ASSERT_EQ(unfollowed.failedAt, "") << unfollowed.error.message;
    EXPECT_EQ(unfollowed.status, 301);
    EXPECT_EQ(unfollowed.body, "one");
    EXPECT_TRUE(asked.empty());
}

TEST(HttpRequest, FaultsFailTheirStage) {
    struct Case {
        const char* name;
        Reply reply;
        const char* failedAt;
        ErrorCode error;
        std::string bodyBefore;
    };
    const Case cases[] = {
        {"body cut before its length",
         Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), "read",
         ErrorCode::BodyIncomplete, "abc"},
        {"broken chunked framing",
         Reply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nZZ\r\n"),
         "read", ErrorCode::Internal, "abc"},
        {"stall in the body",
         std::move(Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab").ThenStall()),
         "read", ErrorCode::Timeout, "ab"},
        {"stall before the headers", std::move(Reply::Raw("").ThenStall()), "receive",
         ErrorCode::Timeout, ""},
        {"closed without answer", Reply::Raw(""), "receive", ErrorCode::ReceiveFailed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server([&](const auto&) { return c.reply; });
        Settings settings;
        settings.receiveMs = 700;
        const Outcome out = Exchange(server.Url("/"), settings);
        EXPECT_EQ(out.failedAt, c.failedAt);
        if (c.error != ErrorCode::Internal) {
            EXPECT_EQ(out.error.code, c.error) << out.error.message;
        }
        EXPECT_EQ(out.body, c.bodyBefore);
    }
}

// The send time-out bounds the upload only; the receive time-out the wait for the answer after
// it. The largest limits add up past the int range without harm.
TEST(HttpRequest, TimeOutsApplyToTheirPhase) {
    TestHttpServer server([](const auto&) {
        return std::move(Reply::Raw("").ThenPause(1500ms).Then(
            "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nlate"));
    });
    TestHttpServer instant([](const auto&) { return Reply::Http(200, "OK", "now"); });
    struct Case {
        const char* name;
        const TestHttpServer& server;
        int setupMs;
        int sendMs;
        int receiveMs;
        const char* failedAt;
        std::string body;
    };
    const Case cases[] = {
        {"short send limit, answer later", server, 5000, 500, 10000, "", "late"},
        {"short receive limit, answer later", server, 5000, 10000, 500, "receive", ""},
        {"largest limits", instant, INT_MAX, INT_MAX, INT_MAX, "", "now"},
        {"no limits", instant, 0, 0, 0, "", "now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.verb = "POST";
        settings.body = std::string(64 * 1024, 'b');
        settings.setupMs = c.setupMs;
        settings.sendMs = c.sendMs;
        settings.receiveMs = c.receiveMs;
        const Outcome out = Exchange(c.server.Url("/"), settings);
        EXPECT_EQ(out.failedAt, c.failedAt) << out.error.message;
        EXPECT_EQ(out.body, c.body);
    }
}

TEST(HttpRequest, ConnectionRefusedFailsTheSend) {
    const Outcome out =
        Exchange("http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/");
    EXPECT_EQ(out.failedAt, "send");
    EXPECT_EQ(out.error.code, ErrorCode::ConnectFailed);
}

// libcurl gives one code to a refused host and a refused proxy, and a failed receive to a tunnel
// the proxy would not open: the transport tells the proxy's faults from the host's, whether the
// proxy is the session's or one of the proxy variables.
TEST(HttpRequest, TellsTheProxysFaultsFromTheHosts) {
    TestHttpServer site([](const auto&) { return Reply::Http(200, "OK", "site"); });
    TestHttpServer wantsPassword([](const auto&) {
        return Reply::Http(407, "Proxy Authentication Required", "",
                           {{"Proxy-Authenticate", "Basic realm=\"proxy\""}});
    });
    const std::string refusedPort = std::to_string(testing::FreeLoopbackPort());
    const std::string refused = "127.0.0.1:" + refusedPort;
    struct Case {
        const char* name;
        std::string url;
        std::string proxy;     // the session's
        std::string variable;  // http_proxy and https_proxy
        std::string noProxy;   // no_proxy
        std::string failedAt;  // "" when the exchange ends with a response
        ErrorCode code;
        int status;
    };
    const Case cases[] = {
        {"refused host", "http://" + refused + "/", "", "", "", "send", ErrorCode::ConnectFailed,
         0},
        {"refused proxy", site.Url("/"), refused, "", "", "send", ErrorCode::ProxyConnectFailed, 0},
        {"refused proxy by name", site.Url("/"), "localhost:" + refusedPort, "", "", "send",
         ErrorCode::ProxyConnectFailed, 0},
        {"refused proxy of the variables", site.Url("/"), "", "http://" + refused, "", "send",
         ErrorCode::ProxyConnectFailed, 0},
        {"refused host the variables' proxy leaves out", "http://" + refused + "/", "",
         "http://" + wantsPassword.HostPort(), "127.0.0.1", "send", ErrorCode::ConnectFailed, 0},
        {"unknown host", "http://qubrelo-test.invalid/", "", "", "", "send",
         ErrorCode::ResolveFailed, 0},
        {"unknown proxy", site.Url("/"), "qubrelo-proxy.invalid:3128", "", "", "send",
         ErrorCode::ProxyResolveFailed, 0},
        {"tunnel the proxy opens only with a password", "https://" + site.HostPort() + "/",
         wantsPassword.HostPort(), "", "", "send", ErrorCode::ProxyAuthRequired, 0},
        {"plain request the proxy answers itself", site.Url("/"), wantsPassword.HostPort(), "", "",
         "", ErrorCode::None, 407},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"http_proxy", "https_proxy"}) {
            if (c.variable.empty()) {
                testing::ClearTestEnvironment(name);
            } else {
                testing::SetTestEnvironment(name, c.variable);
            }
        }
        for (const char* name : {"HTTPS_PROXY", "all_proxy", "ALL_PROXY", "NO_PROXY"}) {
            testing::ClearTestEnvironment(name);
        }
        if (c.noProxy.empty()) {
            testing::ClearTestEnvironment("no_proxy");
        } else {
            testing::SetTestEnvironment("no_proxy", c.noProxy);
        }
        Settings settings;
        settings.proxy = c.proxy;
        settings.proxyFromEnvironment = true;
        const Outcome out = Exchange(c.url, settings);
        EXPECT_EQ(out.failedAt, c.failedAt) << out.error.message;
        EXPECT_EQ(out.error.code, c.code) << out.error.message;
        EXPECT_EQ(out.status, c.status);
    }
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy"}) {
        testing::ClearTestEnvironment(name);
    }
    EXPECT_EQ(site.RequestCount(), 0u);
}

TEST(HttpRequest, LargeBodyIsHandedOutInBoundedChunks) {
    constexpr std::uint64_t kSize = 10 * 1024 * 1024;
    TestHttpServer server([](const auto&) { return Reply::Generated(kSize); });
    const Outcome out = Exchange(server.Url("/"));
    ASSERT_EQ(out.failedAt, "") << out.error.message;
    ASSERT_EQ(out.body.size(), kSize);
    EXPECT_EQ(out.contentLength, kSize);
    for (std::uint64_t i = 0; i < kSize; i += 1009) {
        ASSERT_EQ(static_cast<std::uint8_t>(out.body[i]), testing::PatternByte(i)) << i;
    }
}

// ReadAll takes over at any point of the body: the bytes already waiting first, a transfer paused
// for a slow reader resumed, a cut body reported after what arrived, a refusing reader obeyed.
TEST(HttpRequest, ReadAllTakesTheRestOfTheBody) {
    constexpr std::uint64_t kSize = 10 * 1024 * 1024;
    TestHttpServer server([](const testing::RecordedRequest& request) {
        if (request.target == "/cut") {
            return Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
                .Then(std::string(40000, 'x'));
        }
        return Reply::Generated(kSize);
    });
    struct Case {
        const char* name;
        std::string path;
        int readAllAfter;
        std::size_t limit;
        std::string failedAt;
        ErrorCode error;
        std::uint64_t bodySize;  // 0: whatever the reader took, within its limit
    };
    const Case cases[] = {
        {"from the start", "/", 0, SIZE_MAX, "", ErrorCode::None, kSize},
        {"after some reads", "/", 3, SIZE_MAX, "", ErrorCode::None, kSize},
        {"cut body", "/cut", 0, SIZE_MAX, "read all", ErrorCode::BodyIncomplete, 40000},
        {"reader refuses", "/", 0, 1024 * 1024, "read all", ErrorCode::BodyTooLarge, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.readAllAfter = c.readAllAfter;
        settings.readAllLimit = c.limit;
        const Outcome out = Exchange(server.Url(c.path), settings);
        EXPECT_EQ(out.failedAt, c.failedAt) << out.error.message;
        EXPECT_EQ(out.error.code, c.error) << out.error.message;
        if (c.bodySize == 0) {
            EXPECT_LE(out.body.size(), c.limit);
            continue;
        }
        ASSERT_EQ(out.body.size(), c.bodySize);
        if (c.path == "/cut") {
            EXPECT_EQ(out.body, std::string(40000, 'x'));
            continue;
        }
        for (std::uint64_t i = 0; i < kSize; i += 1009) {
            ASSERT_EQ(static_cast<std::uint8_t>(out.body[i]), testing::PatternByte(i)) << i;
        }
    }
}

// Requests whose sessions share a cache go over one connection while each reads its response
// whole. One that ends with its body half-read leaves no connection behind: the next request
// never gets the rest of an earlier body.
TEST(HttpRequest, ReusesTheConnectionsOfItsSessionsCache) {
    constexpr std::uint64_t kSize = 4 * 1024 * 1024;
    TestHttpServer server([](const auto&) {
        return Reply::Generated(kSize, 200, {{"Connection", "keep-alive"}});
    });
    struct Case {
        const char* name;
        bool cached;
        bool earlierRead;  // the first two requests read their bodies
        std::size_t connections;
    };
    const Case cases[] = {
        {"no cache", false, true, 3},
        {"cache", true, true, 1},
        {"cache, bodies left half-read", true, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.ConnectionCount();
        Settings settings;
        if (c.cached) settings.connections = std::make_shared<ConnectionCache>();
        settings.readBody = c.earlierRead;
        for (int i = 0; i < 2; ++i) {
            const Outcome earlier = Exchange(server.Url("/"), settings);
            EXPECT_EQ(earlier.failedAt, "") << earlier.error.message;
        }
        settings.readBody = true;
        const Outcome last = Exchange(server.Url("/"), settings);
        ASSERT_EQ(last.failedAt, "") << last.error.message;
        ASSERT_EQ(last.body.size(), kSize);
        for (std::uint64_t i = 0; i < kSize; i += 1009) {
            ASSERT_EQ(static_cast<std::uint8_t>(last.body[i]), testing::PatternByte(i)) << i;
        }
        EXPECT_EQ(server.ConnectionCount() - before, c.connections);
    }
}

// A request of the session's cache, sent, with its response headers in and its body not read.
std::optional<HttpRequest> Started(const std::string& url,
                                   const std::shared_ptr<ConnectionCache>& cache) {
    const auto parts = CrackUrl(Wide(url));
    auto session = HttpSession::Open(AccessType::NoProxy, {});
    if (!parts.ok() || !session.ok()) return std::nullopt;
    session->SetConnectionCache(cache);
    const auto connection = HttpConnection::Connect(*session, parts->host, parts->port);
    if (!connection.ok()) return std::nullopt;
    auto request = HttpRequest::Open(*connection, u"GET", parts->path, false);
    if (!request.ok() || !request->Send({}).ok() || !request->ReceiveResponse().ok()) {
        return std::nullopt;
    }
    return std::move(request).value();
}

// A request holds its pool of the cache until it ends: one started meanwhile takes another
// pool (libcurl must not hand one pool's connections to two transfers at once), and later
// requests reuse both connections.
TEST(ConnectionCache, ARequestInProgressKeepsItsPool) {
    std::promise<void> rest;
    const std::shared_future<void> go = rest.get_future().share();
    TestHttpServer server([&](const auto&) {
        return std::move(
            Reply::Http(200, "OK", {}, {{"Content-Length", "10"}, {"Connection", "keep-alive"}})
                .Then("abcde")
                .ThenWaitFor(go)
                .Then("fghij"));
    });
    const auto cache = std::make_shared<ConnectionCache>();
    std::optional<HttpRequest> first = Started(server.Url("/1"), cache);
    std::optional<HttpRequest> second = Started(server.Url("/2"), cache);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(cache->PoolCount(), 2u);
    rest.set_value();
    for (HttpRequest* request : {&*first, &*second}) {
        std::string body;
        EXPECT_TRUE(request
                        ->ReadAll([&](std::span<const std::uint8_t> chunk) {
                            body.append(chunk.begin(), chunk.end());
                            return true;
                        })
                        .ok());
        EXPECT_EQ(body, "abcdefghij");
    }
    first.reset();
    second.reset();
    Settings settings;
    settings.connections = cache;
    for (int i = 0; i < 4; ++i) {
        const Outcome later = Exchange(server.Url("/later"), settings);
        EXPECT_EQ(later.body, "abcdefghij") << later.error.message;
    }
    EXPECT_EQ(server.ConnectionCount(), 2u);
    EXPECT_EQ(cache->PoolCount(), 2u);
}

TEST(HttpRequest, InjectedFaultFailsTheOperation) {
    TestHttpServer server([](const auto&) { return Reply::Http(200, "OK", "x"); });
    const TestHooks hooks{.failing = {TransportOperation::Send}};
    Settings settings;
    settings.testHooks = &hooks;
    EXPECT_EQ(Exchange(server.Url("/"), settings).failedAt, "send");
    EXPECT_EQ(server.RequestCount(), 0u);
    // Hooks named by the limits serve the same.
    Settings byLimits;
    byLimits.limits.testHooks = &hooks;
    EXPECT_EQ(Exchange(server.Url("/"), byLimits).failedAt, "send");
    EXPECT_EQ(server.RequestCount(), 0u);
}

TransferLimits BodyCap(std::uint64_t bytes, bool truncate = false) {
    TransferLimits limits;
    limits.maxBodyBytes = bytes;
    limits.truncateBody = truncate;
    return limits;
}

// A request's limits bound what a server can make it take: its body and its time.
TEST(TransferLimits, BoundTheBodyAndTheTime) {
    TransferLimits deadline;
    deadline.deadline = 500ms;
    const std::string twenty(20, 'x');
    Reply trickle = Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    for (int i = 0; i < 100; ++i) trickle.ThenPause(50ms).Then("y");
    struct Case {
        const char* name;
        Reply reply;
        TransferLimits limits;
        ErrorCode error;
        std::string body;
    };
    const Case cases[] = {
        {"announced body over the cap", Reply::Http(200, "OK", twenty), BodyCap(10),
         ErrorCode::BodyTooLarge, ""},
        {"unannounced body over the cap",
         Reply::Raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + twenty), BodyCap(10),
         ErrorCode::BodyTooLarge, ""},
        {"body at the cap", Reply::Http(200, "OK", twenty), BodyCap(20), ErrorCode::None, twenty},
        {"body cut at the cap", Reply::Http(200, "OK", twenty), BodyCap(10, true), ErrorCode::None,
         twenty.substr(0, 10)},
        {"trickle past the deadline", trickle, deadline, ErrorCode::Timeout, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server([&](const auto&) { return c.reply; });
        Settings settings;
        settings.limits = c.limits;
        const Outcome out = Exchange(server.Url("/"), settings);
        EXPECT_EQ(out.error.code, c.error) << out.failedAt << ": " << out.error.message;
        if (c.error == ErrorCode::None) {
            EXPECT_EQ(out.body, c.body);
        }
    }
}

// A waiting request calls its hook, and a stop the hook asks for ends the request.
TEST(TransferLimits, HookRunsWhileWaitingAndCanStop) {
    TestHttpServer server([](const auto&) {
        return std::move(Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\na").ThenStall());
    });
    std::atomic<bool> stop{false};
    int calls = 0;
    Settings settings;
    settings.limits.stop = &stop;
    settings.limits.whileWaiting = [&] {
        if (++calls == 3) stop = true;
    };
    const Outcome out = Exchange(server.Url("/"), settings);
    EXPECT_EQ(out.error.code, ErrorCode::Aborted) << out.failedAt << ": " << out.error.message;
    EXPECT_EQ(calls, 3);
}

// Limits belong to the request they were set on: the next request of the thread has none, and
// a request that was sent refuses new ones.
TEST(TransferLimits, BelongToTheirRequest) {
    const std::string twenty(20, 'x');
    TestHttpServer server([&](const auto&) { return Reply::Http(200, "OK", twenty); });
    Settings capped;
    capped.limits = BodyCap(10);
    EXPECT_EQ(Exchange(server.Url("/"), capped).error.code, ErrorCode::BodyTooLarge);
    const Outcome next = Exchange(server.Url("/"));
    EXPECT_EQ(next.error.code, ErrorCode::None) << next.failedAt << ": " << next.error.message;
    EXPECT_EQ(next.body, twenty);

    auto session = HttpSession::Open(AccessType::NoProxy, u"");
    ASSERT_TRUE(session.ok());
    auto parts = CrackUrl(Wide(server.Url("/")));
    ASSERT_TRUE(parts.ok());
    auto connection = HttpConnection::Connect(*session, parts->host, parts->port);
    ASSERT_TRUE(connection.ok());
    auto request = HttpRequest::Open(*connection, u"GET", u"/", false);
    ASSERT_TRUE(request.ok());
    ASSERT_TRUE(request->Send({}).ok());
    EXPECT_EQ(request->SetTransferLimits(BodyCap(10)).code, ErrorCode::WrongState);
}

// An option libcurl refuses is kept, the first one of them, so that no transfer runs without it.
TEST(CurlHandle, KeepsTheFirstRefusedOption) {
    Error created;
    detail::CurlHandle handle = detail::CurlHandle::Create(created);
    ASSERT_TRUE(handle) << created.message;
    handle.Set(CURLOPT_NOSIGNAL, 1L);
    EXPECT_TRUE(handle.SetupError().ok());
    handle.Set(CURLOPT_PROTOCOLS_STR, "no-such-protocol");
    handle.Set(CURLOPT_HTTP_VERSION, 999L);
    EXPECT_EQ(handle.SetupError().code, ErrorCode::Internal);
    EXPECT_NE(handle.SetupError().message.find(std::to_string(CURLOPT_PROTOCOLS_STR)),
              std::string::npos)
        << handle.SetupError().message;
}

}  // namespace
}  // namespace qubrelo::http
