// The whole-resource read and the streaming download against loopback peers.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <clocale>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/files/AtomicFile.h"
#include "platform/http/ConnectionCache.h"
#include "platform/http/HttpDownload.h"
#include "platform/http/HttpReadWhole.h"
#include "platform/http/HttpTransport.h"
#include "platform/http/LargeBuffer.h"
#include "platform/http/RateLimiter.h"
#include "tests/platform/http/TestServer.h"

namespace qubrelo {
namespace {

using namespace std::chrono_literals;
using http::ErrorCode;
using testing::Reply;
using testing::TestHttpServer;

// Copies each character of the view into a ByteBuffer, so expectations compare byte for byte with
// what the read returns. A string holding a zero byte passes whole because the view carries its
// own length.
ByteBuffer Bytes(std::string_view s) { return ByteBuffer(s.begin(), s.end()); }

// Reads the file in binary mode through its stream buffer, so every byte comes back, zero bytes
// included. A file that cannot be opened gives no characters, so the result is an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Pins the exact request of the whole read: the target is sent verbatim with its query, over
// HTTP/1.0, with the fixed User-Agent. HeaderCount proves there is exactly one Accept line, not
// the given one beside a second default.
TEST(HttpReadWhole, SendsTheRequestShapeOfTheWholeRead) {
    // The handler ignores the request and always answers 200 with the four bytes "body".
    TestHttpServer server([](const auto&) { return Reply::Http(200, "OK", "body"); });
    EXPECT_EQ(HttpReadWhole(server.Url("/a/b?c=1")), Bytes("body"));
    // ASSERT rather than EXPECT, so front() below is never reached on an empty list.
    ASSERT_EQ(server.RequestCount(), 1u);
    const auto request = server.Requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/a/b?c=1");
    EXPECT_EQ(request.version, "HTTP/1.0");
    EXPECT_EQ(request.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");
    EXPECT_EQ(request.Header("Accept"), "*/*");
    EXPECT_EQ(request.HeaderCount("Accept"), 1);
}

// Every body byte that arrives comes back, whatever the status and however the body ends.
TEST(HttpReadWhole, ReturnsWhatArrived) {
    // Each case pairs a canned reply with the bytes the read must hand back for it.
    struct Case {
        const char* name;
        Reply reply;
        std::string expected;
    };
    // In the cut case the head promises 10 bytes but only "abc" arrives before the close, and the
    // read returns those 3 rather than nothing. In the chunked case the chunks of 3 and 2 bytes
    // are joined to the 5 bytes "abcde". With no reply at all the server closes without sending a
    // byte.
    const Case cases[] = {
        {"404 page", Reply::Http(404, "Not Found", "missing"), "missing"},
        {"500 page", Reply::Http(500, "Oops", "broken"), "broken"},
        {"body cut before its length",
         Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), "abc"},
        {"body ended by close", Reply::Raw("HTTP/1.0 200 OK\r\n\r\nuntil close"), "until close"},
        {"chunked",
         Reply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                    "chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"),
         "abcde"},
        {"zero byte inside", Reply::Http(200, "OK", std::string("a\0b", 3)),
         std::string("a\0b", 3)},
        {"empty body", Reply::Http(204, "No Content"), ""},
        {"no reply at all", Reply::Raw(""), ""},
    };
    // A fresh server for each case keeps request counts and replies from mixing. The handler
    // captures c by reference, and the server is destroyed at the end of each pass, before c moves
    // on.
    for (const Case& c : cases) {
        // Tags any failure inside this pass with the case name.
        SCOPED_TRACE(c.name);
        TestHttpServer server([&](const auto&) { return c.reply; });
        EXPECT_EQ(HttpReadWhole(server.Url("/")), Bytes(c.expected));
    }
}

// A body longer than the first reservation grows past it intact, and memory refused on the way
// ends the read with what fitted instead of ending the program.
TEST(HttpReadWhole, BodyGrowsPastTheFirstReservation) {
    // 80 MiB, that is 83,886,080 bytes.
    constexpr std::uint64_t kSize = 80 * 1024 * 1024;
    TestHttpServer server([](const auto&) { return Reply::Generated(kSize); });
    const ByteBuffer body = HttpReadWhole(server.Url("/"));
    ASSERT_EQ(body.size(), kSize);
    // Samples every 4099th byte instead of all of them. Because the stride is not a multiple of
    // 4096, it lands at a different offset within each 4 KiB block, so a block copied to the wrong
    // place shows up.
    for (std::uint64_t i = 0; i < kSize; i += 4099)
        ASSERT_EQ(body[i], testing::PatternByte(i)) << i;

    // The hook caps the body at 1,048,576 bytes. The read must still return normally, holding no
    // more than that.
    constexpr std::size_t kLimit = 1024 * 1024;
    const http::TestHooks limit{.bodyLimit = kLimit};
    // Same server and URL, second argument left null, the limit passed as the third.
    const ByteBuffer cut = HttpReadWhole(server.Url("/"), nullptr, &limit);
    EXPECT_LE(cut.size(), kLimit);
    // Every sampled byte matches the pattern at its own offset, so what fitted is the start of the
    // body, not a later slice of it.
    for (std::size_t i = 0; i < cut.size(); i += 4099) ASSERT_EQ(cut[i], testing::PatternByte(i));
}

TEST(HttpReadWhole, EmptyWhenNothingCanBeReached) {
    // A loopback port with nothing listening, so the connect is refused.
    const std::uint16_t closedPort = testing::FreeLoopbackPort();
    EXPECT_TRUE(HttpReadWhole("http://127.0.0.1:" + std::to_string(closedPort) + "/").empty());
    // An empty URL and a scheme other than http both give an empty result instead of throwing.
    EXPECT_TRUE(HttpReadWhole("").empty());
    EXPECT_TRUE(HttpReadWhole("ftp://127.0.0.1/").empty());
}

TEST(HttpReadWhole, FollowsRedirectsAndIgnoresProxyVariables) {
    // /old answers 302 with the relative Location /new. Every other target gets 200 and the body
    // "new".
    TestHttpServer server([](const testing::RecordedRequest& r) {
        if (r.target == "/old") return Reply::Http(302, "Found", "moved", {{"Location", "/new"}});
        return Reply::Http(200, "OK", "new");
    });
    // A proxy named by the environment must not be used: the read goes direct.
    const std::uint16_t deadProxy = testing::FreeLoopbackPort();
    // The proxy points at a port with no listener. A read that went through it would fail and
    // return empty instead of "new".
    const std::string proxy = "http://127.0.0.1:" + std::to_string(deadProxy);
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::setenv("HTTP_PROXY", proxy.c_str(), 1);
    // Both spellings of the variable are set, so neither a lowercase nor an uppercase lookup goes
    // untested. They are unset right after the read, before any expectation can fail, so later
    // tests never see them.
    const ByteBuffer body = HttpReadWhole(server.Url("/old"));
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    EXPECT_EQ(body, Bytes("new"));
}

TEST(HttpReadWhole, LargeBodyArrivesIntact) {
    // 10 MiB, that is 10,485,760 bytes. Every 4093rd byte is compared with the pattern below.
    constexpr std::uint64_t kSize = 10 * 1024 * 1024;
    TestHttpServer server([](const auto&) { return Reply::Generated(kSize); });
    const ByteBuffer body = HttpReadWhole(server.Url("/big"));
    ASSERT_EQ(body.size(), kSize);
    for (std::uint64_t i = 0; i < kSize; i += 4093) {
        ASSERT_EQ(body[i], testing::PatternByte(i)) << i;
    }
}

TEST(HttpReadWhole, VerifiesCertificates) {
    testing::TemporaryDirectory directory;
    // Writes a self-signed certificate into the temporary directory. The server presents it, and
    // its certFile is later the one file trusted.
    const auto certificate = testing::MakeSelfSignedCertificate(directory.path());
    TestHttpServer server([](const auto&) { return Reply::Http(200, "OK", "secret"); },
                          {certificate});
    // By default the self-signed certificate is rejected, and the read returns empty rather than
    // "secret".
    EXPECT_TRUE(HttpReadWhole(server.Url("/")).empty());
    // The same server is accepted once its certificate is trusted: the failure above was the
    // verification, not a broken TLS set-up.
    const http::TestHooks trust{.trustedCertificates = certificate.certFile};
    EXPECT_EQ(HttpReadWhole(server.Url("/"), nullptr, &trust), Bytes("secret"));
}

// --- HttpDownload -----------------------------------------------------------------------------

http::DownloadResult Collect(const std::string& url, std::string& body,
                             const http::DownloadOptions& options = {}) {
    // Runs HttpDownload with a sink that appends each chunk to body and returns true to keep the
    // transfer going. The third argument is left empty, so there is no progress callback. Callers
    // check both the bytes collected and the returned outcome.
    return http::HttpDownload(
        url,
        [&](std::span<const std::uint8_t> chunk) {
            // Chunks arrive in order, so appending rebuilds the body exactly as sent.
            body.append(chunk.begin(), chunk.end());
            return true;
        },
        {}, options);
}

// contentLength is empty when the reply names no length. received counts the bytes handed to the
// sink.
TEST(HttpDownload, ReportsStatusLengthAndCompleteness) {
    struct Case {
        const char* name;
        Reply reply;
        int status;
        std::optional<std::uint64_t> length;
        std::uint64_t received;
        bool complete;
        ErrorCode error;
    };
    // In the reset case the same 3 bytes as the cut case arrive, then after 50 ms the connection
    // is reset, so the error is ReceiveFailed rather than BodyIncomplete. A reply with no length
    // that ends by close counts as complete.
    const Case cases[] = {
        {"whole", Reply::Http(200, "OK", "hello"), 200, 5, 5, true, ErrorCode::None},
        {"404", Reply::Http(404, "Not Found", "nope"), 404, 4, 4, true, ErrorCode::None},
        {"cut", Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), 200, 10, 3, false,
         ErrorCode::BodyIncomplete},
        {"reset mid-body",
         std::move(Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
                       .ThenPause(50ms)
                       .ThenReset()),
         200, 10, 3, false, ErrorCode::ReceiveFailed},
        {"no length", Reply::Raw("HTTP/1.0 200 OK\r\n\r\nabc"), 200, std::nullopt, 3, true,
         ErrorCode::None},
        {"empty", Reply::Http(200, "OK"), 200, 0, 0, true, ErrorCode::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server([&](const auto&) { return c.reply; });
        std::string body;
        const auto result = Collect(server.Url("/"), body);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.contentLength, c.length);
        EXPECT_EQ(result.received, c.received);
        EXPECT_EQ(body.size(), c.received);
        EXPECT_EQ(result.complete, c.complete);
        EXPECT_EQ(result.error.code, c.error) << result.error.message;
        // Succeeded needs all three: a complete body, status 200, and at least one byte. The 404
        // case is complete with 4 bytes but fails on its status. The empty case is complete and
        // 200 but fails on its 0 bytes.
        EXPECT_EQ(result.Succeeded(), c.complete && c.status == 200 && c.received > 0);
    }
}

// Fewer bytes than the low-speed limit in its time end the transfer, whether the server goes
// silent or keeps it alive with a byte now and then.
TEST(HttpDownload, TooSlowEndsWithTimeout) {
    struct Case {
        const char* name;
        Reply reply;
    };
    // The head promises 100,000 bytes and then "ab" is sent.
    Reply trickle = Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nab");
    // 200 pauses of 50 ms each add one "c", about 20 bytes a second for 10 s, far below 1024 bytes
    // a second. Left to run, the body would reach 202 bytes, so a size under 100 shows the
    // transfer was ended early.
    for (int i = 0; i < 200; ++i) trickle.ThenPause(50ms).Then("c");
    const Case cases[] = {
        {"silence",
         std::move(Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab").ThenStall())},
        {"a byte every 50 ms", trickle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server([&](const auto&) { return c.reply; });
        http::DownloadOptions options;
        // At least 1024 bytes must arrive within each second.
        options.lowSpeed = {.bytes = 1024, .time = 1s};
        std::string body;
        const auto result = Collect(server.Url("/"), body, options);
        EXPECT_EQ(result.error.code, ErrorCode::Timeout) << result.error.message;
        // The bytes sent before the stall still reached the sink.
        EXPECT_EQ(body.substr(0, 2), "ab");
        EXPECT_LT(body.size(), 100u);
        EXPECT_FALSE(result.complete);
    }
}

// Limits at the ends of their range neither overflow nor end a transfer that keeps going.
TEST(HttpDownload, ExtremeTimeOutsStillDownload) {
    // The reply sends "ab", waits 300 ms, then sends "cd" to finish the four promised bytes.
    TestHttpServer server([](const auto&) {
        return std::move(Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab")
                             .ThenPause(300ms)
                             .Then("cd"));
    });
    // Each extreme, the largest millisecond count and minus one, is set on both the low-speed time
    // and the connect timeout at once. With either one, the 300 ms gap must not end the transfer,
    // and "abcd" must arrive whole.
    for (const auto limit : {std::chrono::milliseconds::max(), std::chrono::milliseconds(-1)}) {
        SCOPED_TRACE(limit.count());
        http::DownloadOptions options;
        options.lowSpeed.time = limit;
        options.connectTimeout = limit;
        std::string body;
        const auto result = Collect(server.Url("/"), body, options);
        EXPECT_TRUE(result.complete) << result.error.message;
        EXPECT_EQ(body, "abcd");
    }
}

// Redirects go at most ten deep, to http and https only, and never from https down to http.
TEST(HttpDownload, RedirectRules) {
    // Trusting the self-signed certificate lets the https server through, so only the redirect
    // rules decide each outcome.
    testing::TemporaryDirectory directory;
    const auto certificate = testing::MakeSelfSignedCertificate(directory.path());
    const http::TestHooks trust{.trustedCertificates = certificate.certFile};
    http::DownloadOptions trusting;
    trusting.testHooks = &trust;
    // /hop/N answers 302 to /hop/N+1 without end, so the chain can only stop at the client's depth
    // limit.
    TestHttpServer plain([](const testing::RecordedRequest& request) {
        if (request.target.starts_with("/hop/")) {
            // substr(5) skips "/hop/": "/hop/7" gives 7 and the Location /hop/8.
            const int hop = std::stoi(request.target.substr(5));
            return Reply::Http(302, "Found", "", {{"Location", "/hop/" + std::to_string(hop + 1)}});
        }
        return Reply::Http(200, "OK", "plain file");
    });
    const std::string plainFile = plain.Url("/file");
    // plainFile is an absolute http address, so the secure server's /down redirect is a downgrade
    // from https to http.
    TestHttpServer secure(
        [&](const testing::RecordedRequest& request) {
            if (request.target == "/down")
                return Reply::Http(302, "Found", "", {{"Location", plainFile}});
            if (request.target == "/ftp") {
                return Reply::Http(302, "Found", "", {{"Location", "ftp://127.0.0.1/file"}});
            }
            if (request.target == "/via-https") {
                return Reply::Http(302, "Found", "", {{"Location", "/file"}});
            }
            return Reply::Http(200, "OK", "secure file");
        },
        {certificate});
    struct Case {
        const char* name;
        std::string url;
        ErrorCode error;
        std::string body;
    };
    // From /hop/1 the client follows ten redirects to /hop/11. The 302 that /hop/11 returns would
    // be the eleventh, so it is refused and nothing reaches the sink. A target with the ftp scheme
    // is reported as InvalidUrl, not as a refused redirect.
    const Case cases[] = {
        {"an eleventh redirect is refused", plain.Url("/hop/1"), ErrorCode::TooManyRedirects, ""},
        {"https to http is refused", secure.Url("/down"), ErrorCode::RedirectRefused, ""},
        {"https to ftp is refused", secure.Url("/ftp"), ErrorCode::InvalidUrl, ""},
        {"https to https is followed", secure.Url("/via-https"), ErrorCode::None, "secure file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body;
        const auto result = Collect(c.url, body, trusting);
        EXPECT_EQ(result.error.code, c.error) << result.error.message;
        EXPECT_EQ(body, c.body);
    }
    // A policy that allows every target does not allow the downgrade.
    http::DownloadOptions allowAll = trusting;
    // A policy that approves every target it is asked about.
    allowAll.redirectPolicy = [](std::string_view) { return true; };
    std::string downgraded;
    EXPECT_EQ(Collect(secure.Url("/down"), downgraded, allowAll).error.code,
              ErrorCode::RedirectRefused);
    EXPECT_EQ(downgraded, "");
    // The chain's first request and ten redirects reached the plain server; the refused
    // downgrades did not.
    std::size_t hops = 0, fileRequests = 0;
    for (const auto& request : plain.Requests()) {
        hops += request.target.starts_with("/hop/");
        fileRequests += request.target == "/file";
    }
    // /hop/1 through /hop/11 were requested: 11 in all, the first request plus ten followed
    // redirects.
    EXPECT_EQ(hops, 11u);
    // No request for /file arrived, so each refused downgrade was stopped before any connection to
    // the plain server.
    EXPECT_EQ(fileRequests, 0u);
}

// The redirect policy is asked about each hop's target as an absolute address, relative and
// scheme-relative Locations resolved against the address that answered, before anything is
// asked of it; a refusal ends the download with nothing handed to the sink.
TEST(HttpDownload, RedirectPolicyJudgesEachResolvedTarget) {
    // A second server on another port, the target of the cross-origin redirects.
    TestHttpServer elsewhere([](const auto&) { return Reply::Http(200, "OK", "elsewhere"); });
    const std::string elsewhereFile = elsewhere.Url("/file");
    const std::string elsewhereNoScheme = elsewhereFile.substr(elsewhereFile.find("//"));
    TestHttpServer origin([&](const testing::RecordedRequest& r) {
        const auto moved = [](std::string location) {
            return Reply::Http(302, "Found", "moved", {{"Location", std::move(location)}});
        };
        // "next?a=1" replaces the last segment of /dir/relative, so it resolves to /dir/next?a=1.
        if (r.target == "/dir/relative") return moved("next?a=1");
        if (r.target == "/chain") return moved("/dir/relative");
        if (r.target == "/away") return moved(elsewhereFile);
        if (r.target == "/away-no-scheme") return moved(elsewhereNoScheme);
        // Non-redirect answers echo the target, so the body shows which path was finally fetched.
        return Reply::Http(200, "OK", "origin " + r.target);
    });
    // An address on any other port fails the starts_with test against this root.
    const std::string originRoot = origin.Url("/");
    std::vector<std::string> asked;
    // Each policy records every address it is asked about, so the test can check the order and the
    // resolved form.
    const auto originOnly = [&](std::string_view url) {
        asked.emplace_back(url);
        return url.starts_with(originRoot);
    };
    const auto never = [&](std::string_view url) {
        asked.emplace_back(url);
        return false;
    };
    // A policy that throws must turn into a refusal and must not let the exception escape the
    // download.
    const auto throws = [&](std::string_view url) -> bool {
        asked.emplace_back(url);
        throw std::runtime_error("no verdict");
    };
    struct Case {
        const char* name;
        std::string path;
        http::RedirectPolicy policy;
        std::vector<std::string> asked;
        ErrorCode error;
        std::string body;
    };
    // For /chain the policy is asked twice, in order: first /dir/relative, then /dir/next?a=1.
    // With no policy set, nothing is asked and the cross-port target is fetched.
    const Case cases[] = {
        {"relative target followed",
         "/dir/relative",
         originOnly,
         {origin.Url("/dir/next?a=1")},
         ErrorCode::None,
         "origin /dir/next?a=1"},
        {"each hop asked",
         "/chain",
         originOnly,
         {origin.Url("/dir/relative"), origin.Url("/dir/next?a=1")},
         ErrorCode::None,
         "origin /dir/next?a=1"},
        {"no redirect, nothing asked", "/plain", originOnly, {}, ErrorCode::None, "origin /plain"},
        {"another port refused",
         "/away",
         originOnly,
         {elsewhereFile},
         ErrorCode::RedirectTargetRefused,
         ""},
        {"scheme-relative target refused",
         "/away-no-scheme",
         originOnly,
         {elsewhereFile},
         ErrorCode::RedirectTargetRefused,
         ""},
        {"refused on the same host too",
         "/dir/relative",
         never,
         {origin.Url("/dir/next?a=1")},
         ErrorCode::RedirectTargetRefused,
         ""},
        {"a policy that throws refuses",
         "/away",
         throws,
         {elsewhereFile},
         ErrorCode::RedirectTargetRefused,
         ""},
        {"no policy follows anywhere", "/away", {}, {}, ErrorCode::None, "elsewhere"},
    };
    // Only the no-policy case fetches from elsewhere, so this count stays 0 until the last case.
    // Checking it after every case proves that no refused case ever reached the other server.
    std::size_t elsewhereExpected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All the policies append to one shared vector, so it is emptied before each case.
        asked.clear();
        http::DownloadOptions options;
        options.redirectPolicy = c.policy;
        std::string body;
        const auto result = Collect(origin.Url(c.path), body, options);
        EXPECT_EQ(result.error.code, c.error) << result.error.message;
        EXPECT_EQ(asked, c.asked);
        // Not even the redirect's own body reaches the sink.
        EXPECT_EQ(body, c.body);
        // Adds one to the expected count only when this case's body came from the other server.
        elsewhereExpected += c.body == "elsewhere" ? 1 : 0;
        EXPECT_EQ(elsewhere.RequestCount(), elsewhereExpected);
    }
}

TEST(HttpDownload, ConnectionRefused) {
    std::string body;
    const auto result =
        Collect("http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/", body);
    // With no reply ever read, the status stays 0.
    EXPECT_EQ(result.error.code, ErrorCode::ConnectFailed);
    EXPECT_EQ(result.status, 0);
}

// libcurl names a host it could not connect to in punycode: still the host, not a proxy. It
// converts an international name by the locale's character set, as the window sets it.
TEST(HttpDownload, ConnectionRefusedToAnInternationalName) {
    // Keeps a copy of the current locale name so it can be restored. The pointer setlocale returns
    // may be overwritten by the next call, so it is copied into a string.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    // The test stops here if the UTF-8 locale is not available.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    std::string body;
    // The host is a non-ASCII label under .localhost, written as UTF-8 bytes, on a port with no
    // listener.
    const auto result = Collect("http://\xE6\xB5\x8B\xE8\xAF\x95.localhost:" +
                                    std::to_string(testing::FreeLoopbackPort()) + "/",
                                body);
    // The locale is restored before any expectation runs, so a failure cannot leave it changed for
    // later tests.
    std::setlocale(LC_CTYPE, before.c_str());
    EXPECT_EQ(result.error.code, ErrorCode::ConnectFailed) << result.error.message;
}

TEST(HttpDownload, StopFlagAbortsTheTransfer) {
    // The server sends "ab" and then stalls with 98 bytes still owed, so the transfer can only end
    // through the stop flag.
    TestHttpServer server([](const auto&) {
        return std::move(
            Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab").ThenStall());
    });
    std::atomic<bool> stop{false};
    http::DownloadResult result;
    http::DownloadOptions options;
    options.stop = &stop;
    // The download runs on a worker thread. join returns only once HttpDownload does, so the test
    // hangs if the stop is never honoured.
    std::thread worker([&] {
        result = http::HttpDownload(
            server.Url("/"),
            [&](auto) {
                stop = true;  // stop once the first bytes are in
                return true;
            },
            {}, options);
    });
    worker.join();
    EXPECT_EQ(result.error.code, ErrorCode::Aborted);
}

TEST(HttpDownload, ProgressReportsReceivedAndTotal) {
    // 3 MiB, that is 3,145,728 bytes. A progressInterval of 0 removes the spacing between reports,
    // so many reports are collected.
    constexpr std::uint64_t kSize = 3 * 1024 * 1024;
    TestHttpServer server([](const auto&) { return Reply::Generated(kSize); });
    std::vector<http::DownloadProgress> reports;
    http::DownloadOptions options;
    options.progressInterval = 0ms;
    const auto result = http::HttpDownload(
        server.Url("/"), [](auto) { return true; },
        [&](const http::DownloadProgress& p) { reports.push_back(p); }, options);
    ASSERT_TRUE(result.Succeeded()) << result.error.message;
    ASSERT_FALSE(reports.empty());
    // The last report holds the full size both as received and as the total announced by the
    // reply.
    EXPECT_EQ(reports.back().received, kSize);
    EXPECT_EQ(reports.back().total, kSize);
    // received never goes down from one report to the next.
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LE(reports[i - 1].received, reports[i].received);
    }
}

TEST(HttpDownload, SinkRefusalStops) {
    TestHttpServer server([](const auto&) { return Reply::Generated(1024 * 1024); });
    // The sink refuses the first chunk. The download stops and reports the refusal as FileFailed,
    // with the body incomplete.
    const auto result = http::HttpDownload(server.Url("/"), [](auto) { return false; });
    EXPECT_EQ(result.error.code, ErrorCode::FileFailed);
    EXPECT_FALSE(result.complete);
}

// --- Connection cache ---------------------------------------------------------------------------

// The download's request is the documented one; a cache adds only the line that keeps an
// HTTP/1.0 connection open.
TEST(HttpDownload, AsksToKeepItsConnectionOnlyWithACache) {
    struct Case {
        const char* name;
        bool cached;
        const char* extraLines;
    };
    // extraLines goes just before the blank line that ends the head.
    const Case cases[] = {
        {"no cache", false, ""},
        {"a cache", true, "Connection: keep-alive\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server([](const auto&) { return Reply::Http(200, "OK", "audio"); });
        http::DownloadOptions options;
        if (c.cached) options.connections = std::make_shared<http::ConnectionCache>();
        std::string body;
        ASSERT_TRUE(Collect(server.Url("/f/1.mp3"), body, options).Succeeded());
        // Compares the raw head byte for byte, so the header order, the Host line built from
        // HostPort and the CRLF endings are all fixed.
        EXPECT_EQ(server.Requests().at(0).head,
                  "GET /f/1.mp3 HTTP/1.0\r\nHost: " + server.HostPort() +
                      "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"
                      "Accept: */*\r\n" +
                      c.extraLines + "\r\n");
    }
}

// A server that keeps connections open when asked, as HTTP says.
Reply KeptWhenAsked(const testing::RecordedRequest& request, const std::string& body) {
    // Without a Connection: keep-alive answer, an HTTP/1.0 exchange ends by closing the connection
    // after the reply.
    if (!request.AsksToKeepAlive()) return Reply::Http(200, "OK", body);
    return Reply::Http(200, "OK", body, {{"Connection", "keep-alive"}});
}

// Downloads one after the other reuse one connection of their cache, and only where the server
// really keeps it: a connection the server closed, even one it promised to keep, is never used
// again (the next download connects anew and gets its whole body).
TEST(ConnectionCache, DownloadsReuseWhatTheServerKeeps) {
    struct Case {
        const char* name;
        bool cached;
        std::function<Reply(const testing::RecordedRequest&, const std::string&)> answer;
        // How many connections the server must have accepted for the four downloads in a row.
        std::size_t connections;
    };
    const Case cases[] = {
        {"no cache: a connection each", false, KeptWhenAsked, 4},
        {"cache: one connection", true, KeptWhenAsked, 1},
        {"cache, server closes each", true,
         [](const auto&, const std::string& body) { return Reply::Http(200, "OK", body); }, 4},
        {"cache, server promises to keep but closes", true,
         [](const auto&, const std::string& body) {
             // A raw HTTP/1.1 reply that promises to keep the connection. The expected count of 4
             // shows it is closed anyway, and the client has to notice that.
             return Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: keep-alive\r\n\r\n" + body);
         },
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server([&](const testing::RecordedRequest& request) {
            return c.answer(request, "file " + request.target);
        });
        http::DownloadOptions options;
        if (c.cached) options.connections = std::make_shared<http::ConnectionCache>();
        // Each download fetches its own path, /1 to /4. Its body names that path, so a reply read
        // off a stale connection would show as the wrong body.
        for (int i = 1; i <= 4; ++i) {
            const std::string path = "/" + std::to_string(i);
            std::string body;
            const auto result = Collect(server.Url(path), body, options);
            EXPECT_TRUE(result.Succeeded()) << result.error.message;
            EXPECT_EQ(body, "file " + path);
        }
        // Four requests in every case. Only the connection count separates reuse from
        // reconnecting.
        EXPECT_EQ(server.RequestCount(), 4u);
        EXPECT_EQ(server.ConnectionCount(), c.connections);
    }
}

// The body of an HTTP/1.1 request of the transport, read whole.
std::string Lookup(const std::string& url, const std::shared_ptr<http::ConnectionCache>& cache) {
    // Widens each byte on its own into a char16_t. That is exact only for ASCII text, such as the
    // loopback addresses used here.
    const auto wide = [](std::string_view s) { return std::u16string(s.begin(), s.end()); };
    const auto parts = http::CrackUrl(wide(url));
    // A direct session with no proxy. Attaching the cache makes the connection come from it,
    // shared with the downloads.
    auto session = http::HttpSession::Open(http::AccessType::NoProxy, {});
    if (!parts.ok() || !session.ok()) return "no session";
    session->SetConnectionCache(cache);
    const auto connection = http::HttpConnection::Connect(*session, parts->host, parts->port);
    if (!connection.ok()) return "no connection";
    auto request = http::HttpRequest::Open(*connection, u"GET", parts->path, false);
    if (!request.ok()) return "no request";
    std::string body;
    const auto append = [&](std::span<const std::uint8_t> chunk) {
        body.append(chunk.begin(), chunk.end());
        return true;
    };
    // Each step runs only if the one before it succeeded. Each return string names where the
    // lookup stopped, so a mismatch in the test shows the step that failed.
    if (!request->Send({}).ok() || !request->ReceiveResponse().ok() ||
        !request->ReadAll(append).ok()) {
        return "failed";
    }
    return body;
}

// A lookup (HTTP/1.1, the transport) and the save after it (HTTP/1.0, the download) go over
// one connection when they share a cache.
TEST(ConnectionCache, LookupsAndDownloadsShareIt) {
    TestHttpServer server([](const testing::RecordedRequest& request) {
        // /lookup answers with the body "/file". Every other target answers "audio", and the
        // connection is kept when asked.
        return KeptWhenAsked(request, request.target == "/lookup" ? "/file" : "audio");
    });
    const auto cache = std::make_shared<http::ConnectionCache>();
    // Three rounds of a lookup followed by a download. Six requests over one connection mean the
    // HTTP/1.1 lookup and the HTTP/1.0 download took turns on the same socket.
    for (int link = 0; link < 3; ++link) {
        EXPECT_EQ(Lookup(server.Url("/lookup"), cache), "/file");
        http::DownloadOptions options;
        options.connections = cache;
        std::string body;
        EXPECT_TRUE(Collect(server.Url("/file"), body, options).Succeeded());
        EXPECT_EQ(body, "audio");
    }
    EXPECT_EQ(server.RequestCount(), 6u);
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

// Threads that use one cache at the same time each take a pool of their own: none of them ever
// gets a connection another is using, and no host gets more connections than there are
// threads.
TEST(ConnectionCache, ThreadsAtOnceTakeAPoolEach) {
    // Four threads with twelve downloads each, 48 requests in all.
    constexpr int kThreads = 4;
    constexpr int kEach = 12;
    TestHttpServer server([](const testing::RecordedRequest& request) {
        return KeptWhenAsked(request, "file " + request.target);
    });
    const auto cache = std::make_shared<http::ConnectionCache>();
    // Every thread adds its failures to this one atomic, which is checked after all of them have
    // finished.
    std::atomic<int> wrong{0};
    {
        // jthreads join at the closing brace of this block, so the checks below run only after
        // every thread has ended.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                http::DownloadOptions options;
                options.connections = cache;
                for (int i = 0; i < kEach; ++i) {
                    // Paths such as "/2/5" are unique to one thread and one download, so a body
                    // read off another thread's connection would not match.
                    const std::string path = "/" + std::to_string(t) + "/" + std::to_string(i);
                    std::string body;
                    const auto result = Collect(server.Url(path), body, options);
                    if (!result.Succeeded() || body != "file " + path) ++wrong;
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(server.RequestCount(), static_cast<std::size_t>(kThreads * kEach));
    // At most one connection per thread, since each thread's pool is its own and is reused by its
    // later downloads.
    EXPECT_LE(server.ConnectionCount(), static_cast<std::size_t>(kThreads));
    EXPECT_LE(cache->PoolCount(), static_cast<std::size_t>(kThreads));
}

// --- HttpDownloadToFile -----------------------------------------------------------------------

class DownloadToFile : public ::testing::Test {
  protected:
    // Attempt 1 gives "song.MP3" and attempt n gives "song (n).MP3". A save moves to the next
    // attempt while a name is taken: with song.MP3 present, it lands at attempt 2.
    std::filesystem::path Name(int attempt) const {
        return directory_.path() / (attempt == 1 ? std::string("song.MP3")
                                                 : "song (" + std::to_string(attempt) + ").MP3");
    }
    // The names are sorted so comparisons do not depend on directory order. A space (0x20) sorts
    // before a dot (0x2E), so "song (2).MP3" comes before "song.MP3".
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory_.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Waits before retries are recorded, not slept.
    http::DownloadOptions Options() {
        http::DownloadOptions options;
        // Records each requested delay and returns true so the retry goes ahead. Returning false
        // ends the save, as CancelEndsAtOnce uses.
        options.retryWait = [this](std::chrono::milliseconds wait) {
            waits_.push_back(wait);
            return true;
        };
        return options;
    }
    // A save with the fixture's namer and recorded waits, and no progress callback.
    http::FileDownloadResult Download(const std::string& url) {
        return http::HttpDownloadToFile(
            url, [this](int n) { return Name(n); }, {}, Options());
    }
    // Builds the exact bytes a Generated reply of this size sends, offset by offset, for comparing
    // with a saved file.
    std::string Generated(std::uint64_t size) const {
        std::string bytes(size, '\0');
        for (std::uint64_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(testing::PatternByte(i));
        return bytes;
    }
    testing::TemporaryDirectory directory_;
    std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(DownloadToFile, SavesAndNeverReplaces) {
    TestHttpServer server([](const auto&) { return Reply::Http(200, "OK", "audio"); });
    // The temporary stream closes at the end of the statement, so the file holds "old" before the
    // download starts.
    std::ofstream(Name(1)) << "old";
    const auto first = Download(server.Url("/"));
    ASSERT_TRUE(first.error.ok()) << first.error.message;
    EXPECT_EQ(first.savedPath, Name(2));
    // With song.MP3 and song (2).MP3 both taken, the second save moves on to attempt 3.
    const auto second = Download(server.Url("/"));
    ASSERT_TRUE(second.error.ok()) << second.error.message;
    EXPECT_EQ(second.savedPath, Name(3));
    EXPECT_EQ(ReadFile(Name(1)), "old");
    EXPECT_EQ(ReadFile(Name(2)), "audio");
    EXPECT_EQ(Files(), (std::vector<std::string>{"song (2).MP3", "song (3).MP3", "song.MP3"}));
}

// A failed download leaves no file at all, not even a temporary one.
TEST_F(DownloadToFile, FailureLeavesNothing) {
    struct Case {
        const char* name;
        Reply reply;
        ErrorCode error;
    };
    // A 404 is a bad status, a 200 with no body is EmptyBody, and 3 bytes of a promised 10 are
    // BodyIncomplete.
    const Case cases[] = {
        {"404", Reply::Http(404, "Not Found", "page"), ErrorCode::BadStatus},
        {"empty 200", Reply::Http(200, "OK"), ErrorCode::EmptyBody},
        {"cut body", Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
         ErrorCode::BodyIncomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server([&](const auto&) { return c.reply; });
        const auto result = Download(server.Url("/"));
        EXPECT_EQ(result.error.code, c.error) << result.error.message;
        EXPECT_TRUE(result.savedPath.empty());
        // An empty directory also means no temporary file was left behind.
        EXPECT_TRUE(Files().empty());
    }
    // A refused connection is retried (see RefusedConnectionIsRetried), and once it fails for good
    // it still leaves nothing behind.
    const auto refused =
        Download("http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/");
    EXPECT_EQ(refused.error.code, ErrorCode::ConnectFailed);
    EXPECT_TRUE(Files().empty());
}

// A redirect the policy refuses saves nothing and is not tried again: the answer would not change.
TEST_F(DownloadToFile, RefusedRedirectSavesNothing) {
    TestHttpServer elsewhere([](const auto&) { return Reply::Http(200, "OK", "not ours"); });
    TestHttpServer origin([&](const auto&) {
        return Reply::Http(302, "Found", "moved", {{"Location", elsewhere.Url("/file")}});
    });
    http::DownloadOptions options = Options();
    // A policy that refuses every redirect target.
    options.redirectPolicy = [](std::string_view) { return false; };
    const auto result = http::HttpDownloadToFile(
        origin.Url("/file"), [this](int n) { return Name(n); }, {}, options);
    EXPECT_EQ(result.error.code, ErrorCode::RedirectTargetRefused) << result.error.message;
    EXPECT_TRUE(result.savedPath.empty());
    EXPECT_TRUE(Files().empty());
    // No wait was requested: the refusal ended the save at once, without a retry.
    EXPECT_TRUE(waits_.empty());
    EXPECT_EQ(origin.RequestCount(), 1u);
    EXPECT_EQ(elsewhere.RequestCount(), 0u);
}

// An error page is reported by its status and not stored, however long it is.
TEST_F(DownloadToFile, ErrorPageIsNotStored) {
    TestHttpServer server(
        [](const auto&) { return Reply::Http(404, "Not Found", std::string(1 << 20, 'x')); });
    const auto result = Download(server.Url("/"));
    EXPECT_EQ(result.error.code, ErrorCode::BadStatus) << result.error.message;
    EXPECT_EQ(result.transfer.status, 404);
    // received stays 0, so none of the error page was passed on as file content.
    EXPECT_EQ(result.transfer.received, 0u);
    EXPECT_TRUE(Files().empty());
}

// Wherever the file system stands (a local disk, or FUSE exFAT refusing unnamed files, the
// no-replace rename and hard links), a save gets 0666 minus the umask, as curl's files do, and
// never replaces a file.
TEST_F(DownloadToFile, SavesWithTheUmasksModeOnEveryFileSystem) {
    TestHttpServer server([](const auto&) { return Reply::Http(200, "OK", "audio"); });
    struct Case {
        const char* name;
        unsigned faults;
    };
    const Case cases[] = {
        {"local disk", 0},
        {"FUSE exFAT", files::kFaultTmpFile | files::kFaultRenameNoReplace | files::kFaultLink},
    };
    for (const Case& c : cases) {
        // Umask 022 must give 0644 and umask 027 must give 0640, since 0666 & ~027 = 0640.
        for (const mode_t mask : {mode_t{022}, mode_t{027}}) {
            SCOPED_TRACE(std::string(c.name) + ", umask " + std::to_string(mask));
            // The chosen faults are active for this pass only and end when the object goes out of
            // scope.
            const files::ScopedFileFault faults(c.faults);
            // The umask is set only around the download and restored right after it, before any
            // ASSERT can leave the test early.
            const mode_t previous = ::umask(mask);
            std::ofstream(Name(1)) << "old";
            const auto result = Download(server.Url("/"));
            ::umask(previous);
            ASSERT_TRUE(result.error.ok()) << result.error.message;
            EXPECT_EQ(result.savedPath, Name(2));
            struct stat info {};
            ASSERT_EQ(::stat(Name(2).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
            EXPECT_EQ(ReadFile(Name(1)), "old");
            EXPECT_EQ(ReadFile(Name(2)), "audio");
            EXPECT_EQ(Files(), (std::vector<std::string>{"song (2).MP3", "song.MP3"}));
            // Both files are removed so the next pass starts again with only a fresh "old"
            // song.MP3.
            std::filesystem::remove(Name(1));
            std::filesystem::remove(Name(2));
        }
    }
}

// A body cut twice ends byte-exact: appended after a matching 206, started again after a 200.
TEST_F(DownloadToFile, CutBodyResumesByteExact) {
    // 3 MiB served with cuts at 1 MiB: 3,145,728 bytes and 1,048,576 bytes.
    constexpr std::uint64_t kSize = 3 * 1024 * 1024;
    constexpr std::uint64_t kCut = 1024 * 1024;
    struct Case {
        const char* name;
        bool rangeSupport;
        bool reset;  // the cut resets the connection instead of closing it
    };
    const Case cases[] = {
        {"ranges, closed", true, false},
        {"ranges, reset", true, true},
        {"no ranges, closed", false, false},
        {"no ranges, reset", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        waits_.clear();
        // The generated file, served with or without support for range requests.
        const testing::GeneratedFile served{kSize, c.rangeSupport};
        std::atomic<int> requests{0};
        TestHttpServer server([&](const testing::RecordedRequest& request) {
            // The first two requests are cut after kCut bytes and the third is served in full.
            // With ranges, the pieces cover 0–1 MiB, 1–2 MiB and 2–3 MiB. Without them, each 200
            // starts again from byte 0, and the third try sends all 3 MiB.
            const int n = ++requests;
            return n <= 2 ? served.Serve(request, kCut, c.reset) : served.Serve(request);
        });
        std::vector<int> retriesShown;
        auto options = Options();
        const auto result = http::HttpDownloadToFile(
            server.Url("/"), [this](int n) { return Name(n); },
            [&](const http::DownloadProgress& p) {
                // Records each distinct retry number in the order the reports show it.
                if (retriesShown.empty() || retriesShown.back() != p.retry) {
                    retriesShown.push_back(p.retry);
                }
                EXPECT_EQ(p.retryLimit, 3);
                if (p.total) {
                    EXPECT_EQ(*p.total, kSize);
                }
            },
            options);
        ASSERT_TRUE(result.error.ok()) << result.error.message;
        EXPECT_TRUE(ReadFile(Name(1)) == Generated(kSize));
        // The whole file, though the last try alone brought only part of it.
        EXPECT_EQ(result.savedBytes, kSize);
        // Two retries, waiting 1 s and then 2 s: the wait doubles each time.
        EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
        EXPECT_EQ(retriesShown, (std::vector<int>{0, 1, 2}));
        const auto recorded = server.Requests();
        ASSERT_EQ(recorded.size(), 3u);
        // The first request has no Range. Every later one asks for bytes=, even from a server that
        // ignores it.
        EXPECT_FALSE(recorded[0].Header("Range"));
        for (std::size_t i = 1; i < 3; ++i) {
            ASSERT_TRUE(recorded[i].Header("Range"));
            EXPECT_EQ(recorded[i].Header("Range")->rfind("bytes=", 0), 0u);
        }
        // Only a clean close guarantees every sent byte arrived, so only then are the offsets
        // exact: 1,048,576 and then 2,097,152. After a reset, the last bytes sent can be lost, and
        // the resume starts earlier.
        if (c.rangeSupport && !c.reset) {
            // A clean close delivers every byte sent: each resume starts right after them.
            EXPECT_EQ(recorded[1].Header("Range"), "bytes=" + std::to_string(kCut) + "-");
            EXPECT_EQ(recorded[2].Header("Range"), "bytes=" + std::to_string(2 * kCut) + "-");
        }
        EXPECT_EQ(Files(), (std::vector<std::string>{"song.MP3"}));
        std::filesystem::remove(Name(1));
    }
}

// A part other than the one asked for is not appended: the save starts again from the first byte.
TEST_F(DownloadToFile, MismatchedRangeStartsAgain) {
    const std::string body = Generated(4096);
    std::atomic<int> requests{0};
    TestHttpServer server([&](const testing::RecordedRequest&) {
        switch (++requests) {
            case 1:  // cut after 1000 bytes
                // Only 1000 of 4096 bytes arrive, so the second request asks for bytes=1000-.
                return Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" +
                                  body.substr(0, 1000));
            case 2:  // the wrong part
                // This part starts at byte 10 instead of 1000. It is discarded, and the third
                // request asks again with no Range.
                return Reply::Raw(
                    "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-4095/4096\r\n"
                    "Content-Length: 4086\r\n\r\n" +
                    body.substr(10));
            default:
                return Reply::Http(200, "OK", body);
        }
    });
    const auto result = Download(server.Url("/"));
    ASSERT_TRUE(result.error.ok()) << result.error.message;
    EXPECT_TRUE(ReadFile(Name(1)) == body);
    EXPECT_EQ(server.RequestCount(), 3u);
    EXPECT_EQ(server.Requests().at(1).Header("Range"), "bytes=1000-");
    // The save starts over from byte 0 with a plain request.
    EXPECT_FALSE(server.Requests().at(2).Header("Range"));
}

// What may pass is tried again up to three times, waiting 1 s, 2 s, 4 s; what will not is not.
TEST_F(DownloadToFile, RetriesWhatMayPass) {
    struct Case {
        const char* name;
        std::vector<Reply> replies;  // the last one answers every later request too
        ErrorCode error;
        int status;
        std::size_t requests;
        std::vector<std::chrono::milliseconds> waits;
    };
    // Shared replies, copied into the cases below.
    const Reply ok = Reply::Http(200, "OK", "audio");
    const Reply unavailable = Reply::Http(503, "Service Unavailable", "busy");
    // Three 503s and then the file take 4 requests and waits of 1, 2 and 4 s. A 500 every time
    // stops after the first try and 3 retries, still reporting 500. A 404 or a 403 takes only one
    // request.
    const Case cases[] = {
        {"503 three times, then the file",
         {unavailable, unavailable, unavailable, ok},
         ErrorCode::None,
         200,
         4,
         {1000ms, 2000ms, 4000ms}},
        {"500 every time",
         {Reply::Http(500, "Oops", "broken")},
         ErrorCode::BadStatus,
         500,
         4,
         {1000ms, 2000ms, 4000ms}},
        {"404 is never retried",
         {Reply::Http(404, "Not Found", "gone")},
         ErrorCode::BadStatus,
         404,
         1,
         {}},
        {"403 is never retried",
         {Reply::Http(403, "Forbidden", "no")},
         ErrorCode::BadStatus,
         403,
         1,
         {}},
        {"no answer, then the file", {Reply::Raw(""), ok}, ErrorCode::None, 200, 2, {1000ms}},
        {"stalled, then the file",
         {std::move(Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nau").ThenStall()), ok},
         ErrorCode::None,
         200,
         2,
         {1000ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        waits_.clear();
        std::atomic<std::size_t> requests{0};
        TestHttpServer server([&](const auto&) {
            // Requests are counted from 0, and the index stops at the last reply, so every later
            // request gets that reply. With one reply, the index is always 0.
            const std::size_t n = requests++;
            return c.replies[std::min(n, c.replies.size() - 1)];
        });
        auto options = Options();
        // At least 1 byte must arrive each second. The stalled case sends "au" and nothing more,
        // times out after about 1 s, and is retried.
        options.lowSpeed = {.bytes = 1, .time = 1s};
        const auto result = http::HttpDownloadToFile(
            server.Url("/"), [this](int n) { return Name(n); }, {}, options);
        EXPECT_EQ(result.error.code, c.error) << result.error.message;
        EXPECT_EQ(result.transfer.status, c.status);
        EXPECT_EQ(server.RequestCount(), c.requests);
        EXPECT_EQ(waits_, c.waits);
        if (c.error == ErrorCode::None) {
            EXPECT_EQ(ReadFile(Name(1)), "audio");
            std::filesystem::remove(Name(1));
        }
        // Once the saved file is removed the directory is empty, so the failed attempts left
        // nothing behind.
        EXPECT_TRUE(Files().empty());
    }
}

TEST_F(DownloadToFile, RefusedConnectionIsRetried) {
    const auto result =
        Download("http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/");
    // The first try and three retries, with waits of 1, 2 and 4 s, before ConnectFailed is
    // returned.
    EXPECT_EQ(result.error.code, ErrorCode::ConnectFailed);
    EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 4000ms}));
    EXPECT_TRUE(Files().empty());
}

// A cancel, during the transfer or during the wait before a retry, ends the save at once.
TEST_F(DownloadToFile, CancelEndsAtOnce) {
    TestHttpServer server([](const auto&) {
        // Sends "ab" and stalls with 98 bytes still owed.
        return std::move(
            Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab").ThenStall());
    });
    std::atomic<bool> stop{false};
    http::FileDownloadResult duringTransfer;
    http::DownloadOptions stoppable = Options();
    stoppable.stop = &stop;
    std::thread worker([&] {
        duringTransfer = http::HttpDownloadToFile(
            server.Url("/"), [this](int n) { return Name(n); },
            [&](const http::DownloadProgress& p) {
                // Sets the stop once any byte has arrived, in the middle of the transfer.
                if (p.received > 0) stop = true;
            },
            stoppable);
    });
    worker.join();
    EXPECT_EQ(duringTransfer.error.code, ErrorCode::Aborted);
    // A cancel is final: there are no retry waits, and the server saw only one request.
    EXPECT_TRUE(waits_.empty());
    EXPECT_EQ(server.RequestCount(), 1u);

    TestHttpServer failing([](const auto&) { return Reply::Http(503, "Busy", "x"); });
    auto options = Options();
    // The retry wait returns false: after the first 503 the save ends as Aborted, without a second
    // request.
    options.retryWait = [](std::chrono::milliseconds) { return false; };
    const auto duringWait = http::HttpDownloadToFile(
        failing.Url("/"), [this](int n) { return Name(n); }, {}, options);
    EXPECT_EQ(duringWait.error.code, ErrorCode::Aborted);
    EXPECT_EQ(failing.RequestCount(), 1u);
    EXPECT_TRUE(Files().empty());
}

TEST_F(DownloadToFile, UnwritableDirectoryIsAFileError) {
    TestHttpServer server([](const auto&) { return Reply::Http(200, "OK", "audio"); });
    const auto result = http::HttpDownloadToFile(
        server.Url("/"), [this](int) { return directory_.path() / "missing" / "x.MP3"; });
    EXPECT_EQ(result.error.code, ErrorCode::FileFailed);
    EXPECT_EQ(server.RequestCount(), 0u);  // nothing is fetched when the file cannot be made
}

// --- Under a rate cap ---------------------------------------------------------------------------

// Bytes that wait for the cap are no stall: 4096 bytes a second against a low-speed bound of
// 16384 in every 500 ms, and the save still goes through on its first try.
TEST_F(DownloadToFile, ASaveTheCapHoldsBackIsNoStall) {
    // At 4096 bytes a second, 8192 bytes take about 2 s. The cap allows only 2048 bytes per 500
    // ms, below the 16384 the low-speed bound asks for. The save therefore succeeds only if time
    // spent waiting for the cap is not counted as slow.
    constexpr std::uint64_t kSize = 8192;
    TestHttpServer server([](const auto&) { return Reply::Generated(kSize); });
    auto options = Options();
    options.rateLimiter = std::make_shared<http::RateLimiter>(4096);
    options.lowSpeed = {.bytes = 16384, .time = 500ms};
    const auto result = http::HttpDownloadToFile(
        server.Url("/"), [this](int n) { return Name(n); }, {}, options);
    ASSERT_TRUE(result.error.ok()) << result.error.message;
    EXPECT_EQ(ReadFile(Name(1)), Generated(kSize));
    // No wait was recorded, so the save went through on its first try.
    EXPECT_TRUE(waits_.empty());
}

// A server that stops sending is still a stall with the cap in place.
TEST_F(DownloadToFile, AStallUnderTheCapTimesOut) {
    TestHttpServer server([](const auto&) {
        // 2000 bytes arrive and then the server stalls, with 98,000 bytes still owed.
        return std::move(Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
                             .Then(std::string(2000, 'x'))
                             .ThenStall());
    });
    auto options = Options();
    // With no retries, the one timeout is the final result.
    options.retryLimit = 0;
    // A cap of 1 MiB a second does not hold back the 2000 bytes, so the silence that follows is
    // the server's.
    options.rateLimiter = std::make_shared<http::RateLimiter>(1024 * 1024);
    options.lowSpeed = {.bytes = 1024, .time = 500ms};
    const auto result = http::HttpDownloadToFile(
        server.Url("/"), [this](int n) { return Name(n); }, {}, options);
    EXPECT_EQ(result.error.code, ErrorCode::Timeout) << result.error.message;
    EXPECT_TRUE(Files().empty());
}

// A stop while the bytes wait for the cap (for a quarter of an hour at a byte a second) ends the
// save at once; the wait goes on reporting progress, which is where the stop comes from here.
TEST_F(DownloadToFile, AStopEndsAWaitForTheCap) {
    // At one byte a second, the 1 MiB body would take days to pass the cap.
    TestHttpServer server([](const auto&) { return Reply::Generated(1024 * 1024); });
    auto options = Options();
    options.rateLimiter = std::make_shared<http::RateLimiter>(1);
    options.progressInterval = 0ms;
    bool bodyStarted = false;
    // The flag is set once the body begins, so the stop falls during the wait for the cap, not
    // before the reply's head.
    options.onBodyStart = [&](int, std::optional<std::uint64_t>) { bodyStarted = true; };
    std::atomic<bool> stop{false};
    options.stop = &stop;
    http::FileDownloadResult result;
    std::thread worker([&] {
        result = http::HttpDownloadToFile(
            server.Url("/"), [this](int n) { return Name(n); },
            [&](const http::DownloadProgress&) {
                // The progress reports made during the wait are what raise the stop.
                if (bodyStarted) stop = true;
            },
            options);
    });
    worker.join();
    EXPECT_EQ(result.error.code, ErrorCode::Aborted) << result.error.message;
    EXPECT_TRUE(waits_.empty());
    // One request and no retry waits: the stop ended the save without trying again.
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_TRUE(Files().empty());
}

}  // namespace
}  // namespace qubrelo
