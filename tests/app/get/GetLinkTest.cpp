/*
 * Tests the get command's handling of a single link against scripted local HTTP peers.
 * CommandLinkId cases check how an id is taken from a link or a bare id, and why one is refused.
 * ProcessLink cases check which lookup failures are retried and with what waits, and how the retry
 * count bounds both lookups and saves. Further cases check that one network cause gives the same
 * reason in the lookup and in HttpDownloadToFile, and that a stop ends a retry wait. Retry waits
 * go through seams that record each wait and return true, so the tests never sleep through a
 * back-off.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/RunTransfers.h"
#include "app/core/SaveNames.h"
#include "app/get/GetLink.h"
#include "platform/http/HttpDownload.h"
#include "platform/http/HttpTransport.h"
#include "tests/platform/http/Loopback.h"
#include "tests/platform/http/TestServer.h"
#include "text/CodePage.h"

namespace qubrelo::get {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::TestHttpServer;
using Waits = std::vector<std::chrono::milliseconds>;

// --- The link rule -------------------------------------------------------------------------

struct IdCase {
    const char* name;
    // The link as given to CommandLinkId; cases with embedded zero bytes build it with an explicit
    // length.
    std::string link;
    std::optional<std::string> id;  // none: refused
    // The expected refusal reason; empty for accepted cases, where it is never read.
    std::string reason;
};

// A fixture with no state of its own; it only carries the IdCase parameter.
class CommandLinkIdTest : public ::testing::TestWithParam<IdCase> {};

// For an accepted case the id must match exactly. For a refused case, both the reason and the full
// message are checked, and the message must be the fixed prefix followed by that reason.
TEST_P(CommandLinkIdTest, TakesTheIdOrSaysWhyNot) {
    const auto result = CommandLinkId(GetParam().link);
    if (GetParam().id) {
        ASSERT_TRUE(result.ok()) << result.error().reason;
        EXPECT_EQ(*result, *GetParam().id);
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().reason, GetParam().reason);
        EXPECT_EQ(result.error().message, "输入错误！~呜呜呜 " + GetParam().reason);
    }
}

// The zero-byte links use std::string's length constructor, because a C string would stop at the
// first zero byte: "42\0" with length 3 keeps three bytes. Literals are split after a hex escape
// because an escape goes on swallowing hex digits, so an unsplit "\x80" followed by "42" would
// become one escape. The last case shows that only the id after the marker is checked, not the
// rest of the link.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLinkIdTest,
    ::testing::Values(
        IdCase{"link_with_id", "http://s.example/a#id=42", "42", ""},
        IdCase{"bare_id", "42", "42", ""},
        IdCase{"zero_byte_after_the_id", std::string("http://s.example/a#id=42\0 43", 28),
               std::nullopt, "链接含有空字符"},
        IdCase{"zero_byte_in_a_bare_id", std::string("42\0", 3), std::nullopt, "链接含有空字符"},
        IdCase{"zero_byte_before_the_marker", std::string("\0#id=42", 7), std::nullopt,
               "链接含有空字符"},
        // The window's rule reads code-page-936 text: an id it cannot hold would be looked up,
        // and named, with "?" in place of the character.
        IdCase{"id_with_a_character_gbk_lacks",
               "http://s.example/a#id=42\xF0\x9F\x98\x80"
               "42",
               std::nullopt, "链接中的声音 ID 含有 GBK 无法表示的字符"},
        IdCase{"id_that_is_not_utf8",
               "http://s.example/a#id=42\xE9"
               "42",
               std::nullopt, "链接中的声音 ID 不是 UTF-8 文本"},
        IdCase{"chinese_id_gbk_holds",
               "http://s.example/a#id=\xE5\xA3\xB0\xE9\x9F\xB3"
               "42",
               "\xC9\xF9\xD2\xF4"
               "42",
               ""},
        IdCase{"character_gbk_lacks_before_the_id", "http://s.example/\xF0\x9F\x98\x80#id=42", "42",
               ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Lookups and their retries -------------------------------------------------------------

const std::string kReply = R"({"info":{"sound":{"soundurl_64":"64.mp3"}}})";

// A well-formed lookup reply whose sound offers only the 64 kbit/s file.
Reply Answer() { return Reply::Http(200, "OK", kReply); }
// Any status with a body that is not JSON, so only the status can decide the outcome.
Reply Status(int status) { return Reply::Http(status, "Status", "an error page"); }
Reply Reset() { return std::move(Reply::Raw("").ThenReset()); }
// Promises 1000 body bytes but sends only the first 10 of kReply and then closes, so the reply
// ends before its declared length.
Reply Cut() {
    return Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" +
                      kReply.substr(0, 10));
}
// Sends nothing and holds the connection open, so only the lookup deadline can end the request.
Reply Stall() { return std::move(Reply::Raw("").ThenStall()); }

struct LookupCase {
    const char* name;
    // The answer to each lookup in turn; the last one answers every later lookup. Empty: nothing
    // listens on the port.
    std::vector<std::function<Reply()>> answers;
    std::optional<std::string> reason;  // none: the lookup succeeds
    // The waits the lookup seam must record, in order; empty when nothing is retried.
    Waits waits;
    // Requests the server must see; ignored when answers is empty, because then nothing is sent to
    // this server.
    std::size_t lookups;
    // Copied into lookupDeadline; the stalled case shortens it to 300 ms so that four timed-out
    // attempts stay quick.
    std::chrono::milliseconds deadline = 30s;
    // Copied into lookupMaxBytes; reply_over_the_size_bound sets it to one byte less than kReply,
    // so a valid reply is refused.
    std::uint64_t maxBytes = 1024 * 1024;
    std::optional<http::TransportOperation> fault =
        std::nullopt;  // made to fail by the link's hooks
};

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

// Each request takes the next answer in the list, so one server can script a sequence such as a
// failure followed by a success.
TEST_P(LookupTest, RetriesWhatMayPassAndNamesWhatHappened) {
    const LookupCase& c = GetParam();
    std::atomic<std::size_t> answered{0};
    TestHttpServer server([&](const testing::RecordedRequest&) {
        // The post-increment gives the first request n = 0. With {Status(500), Answer}, request 0
        // gets 500, and requests 1 and later get Answer, because std::min clamps n to the last
        // index.
        const std::size_t n = answered++;
        return c.answers.at(std::min(n, c.answers.size() - 1))();
    });
    AppConfig config = BuiltInConfig();
    // With no answers, the lookup goes to a free loopback port where nothing listens, which yields
    // a refused connection; the server still exists but must see no requests.
    config.apiHost = c.answers.empty() ? "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort())
                                       : server.HostPort();
    config.staticHost = config.apiHost;
    config.bounds.lookupDeadline = c.deadline;
    config.bounds.lookupMaxBytes = c.maxBytes;
    GetOptions options;
    options.list = true;
    Waits waits;
    // Records the wait and returns true, so the retry goes ahead at once instead of sleeping.
    options.lookupRetryWait = [&](std::chrono::milliseconds wait) {
        waits.push_back(wait);
        return true;
    };

    http::TestHooks hooks;
    // A failing transport operation is injected through the link's hooks. For Send the request
    // never reaches the server, so the case expects 0 requests and no retry.
    if (c.fault) hooks.failing.insert(*c.fault);
    const LinkOutcome outcome = ProcessLink("4242", config, options, {}, {.testHooks = &hooks});
    EXPECT_FALSE(outcome.interrupted);
    if (c.reason) {
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->reason, *c.reason);
        EXPECT_EQ(outcome.failure->message, "查询失败！~呜呜呜 " + *c.reason);
    } else {
        ASSERT_FALSE(outcome.failure) << outcome.failure->reason;
        EXPECT_TRUE(outcome.available[2]);  // 64
    }
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(server.RequestCount(), c.answers.empty() ? 0 : c.lookups);
}

// The default back-off: after a retryable failure, three retries follow, waiting 1 s, 2 s and 4 s,
// so a lookup that always fails makes four requests.
const Waits kAllWaits = {1000ms, 2000ms, 4000ms};

// Retried: 500, 503, reset, cut short, refused and stalled. Not retried: 404, a non-JSON page, an
// oversized reply, and an injected transport fault. Each of those ends after one request (or none)
// with an empty wait list.
INSTANTIATE_TEST_SUITE_P(
    Cases, LookupTest,
    ::testing::Values(
        LookupCase{"answered_at_once", {Answer}, std::nullopt, {}, 1},
        LookupCase{"server_error_then_answered",
                   {[] { return Status(500); }, Answer},
                   std::nullopt,
                   {1000ms},
                   2},
        LookupCase{"server_error_every_time",
                   {[] { return Status(500); }},
                   "查询失败：HTTP 500",
                   kAllWaits,
                   4},
        LookupCase{"unavailable_twice_then_answered",
                   {[] { return Status(503); }, [] { return Status(503); }, Answer},
                   std::nullopt,
                   {1000ms, 2000ms},
                   3},
        LookupCase{
            "not_found_is_not_retried", {[] { return Status(404); }}, "查询失败：HTTP 404", {}, 1},
        LookupCase{"reset_every_time", {Reset}, "查询失败：网络中断", kAllWaits, 4},
        LookupCase{"reset_then_answered", {Reset, Answer}, std::nullopt, {1000ms}, 2},
        LookupCase{"reply_cut_short", {Cut}, "查询失败：网络中断", kAllWaits, 4},
        LookupCase{"connection_refused", {}, "查询失败：连接被拒绝", kAllWaits, 0},
        LookupCase{"stalled", {Stall}, "查询失败：服务器超时", kAllWaits, 4, 300ms},
        LookupCase{"answered_with_a_page_that_is_not_json",
                   {[] { return Reply::Http(200, "OK", "<html>busy</html>"); }},
                   "查询回复无法识别",
                   {},
                   1},
        LookupCase{"reply_over_the_size_bound",
                   {Answer},
                   "查询回复无法识别",
                   {},
                   1,
                   30s,
                   kReply.size() - 1},
        LookupCase{"transport_failure_is_not_retried",
                   {Answer},
                   "查询失败：网络错误",
                   {},
                   0,
                   30s,
                   1024 * 1024,
                   http::TransportOperation::Send}),
    [](const auto& info) { return std::string(info.param.name); });

// --- As many retries as asked, for lookups and saves alike ------------------------------------

enum class Stage { Lookup, Save };

struct RetryCase {
    const char* name;
    Stage failing;  // the stage whose requests the stand-in fails
    // Set as options.retries; it is also the retryLimit that every reported retry must carry.
    int retries;
    std::size_t failures;  // answered 503 this many times, then well
    std::size_t requests;  // of the failing stage, that the stand-in saw
    // The waits the failing stage's seam must record; the other stage's seam must record none.
    Waits waits;
    // Whether the link ends saved, with kSize bytes on disk.
    bool saved;
};

class RetryTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryTest, TriesAgainAsOftenAsAskedAndNoMore) {
    const RetryCase& c = GetParam();
    constexpr std::uint64_t kSize = 5000;
    std::atomic<std::size_t> lookups{0};
    std::atomic<std::size_t> files{0};
    TestHttpServer server([&](const testing::RecordedRequest& request) {
        const bool lookup = request.target.starts_with("/sound/getsound");
        // Lookups and file requests keep separate counters, so failures in one stage never use up
        // the other stage's scripted failures.
        const std::size_t earlier = lookup ? lookups++ : files++;
        // Only the failing stage gets 503, and only while its request index is below failures.
        // With failures = 5 and retries = 5, requests 0 to 4 fail and request 5 succeeds, so there
        // are 6 requests and the file is saved. With failures = 6, all six attempts fail.
        if ((c.failing == Stage::Lookup) == lookup && earlier < c.failures) return Status(503);
        return lookup ? Answer() : Reply::Generated(kSize);
    });
    AppConfig config = BuiltInConfig();
    config.apiHost = server.HostPort();
    config.staticHost = server.HostPort();
    const testing::TemporaryDirectory directory;
    GetOptions options;
    options.directory = directory.path();
    options.retries = c.retries;
    Waits lookupWaits;
    Waits saveWaits;
    options.lookupRetryWait = [&](std::chrono::milliseconds wait) {
        lookupWaits.push_back(wait);
        return true;
    };
    options.saveRetryWait = [&](std::chrono::milliseconds wait) {
        saveWaits.push_back(wait);
        return true;
    };

    // Every retry is reported, the lookup's as the save's, so a row can show it (a save's
    // progress repeats its retry's number while it runs: each number is kept once).
    std::vector<std::pair<int, int>> reportedRetries;
    LinkReporter reporter;
    // Keeps a (retry, limit) pair only when retry is above 0 and differs from the last pair kept,
    // since a save repeats its retry number in every progress report while it runs.
    reporter.onProgress = [&](const http::DownloadProgress& progress) {
        const std::pair<int, int> retry(progress.retry, progress.retryLimit);
        if (progress.retry > 0 && (reportedRetries.empty() || reportedRetries.back() != retry)) {
            reportedRetries.push_back(retry);
        }
    };

    const LinkOutcome outcome = ProcessLink("4242", config, options, reporter);
    // One expected pair per recorded wait, numbered from 1. BackOff(5) gives (1,5) through (5,5).
    std::vector<std::pair<int, int>> expectedRetries;
    for (std::size_t retry = 1; retry <= c.waits.size(); ++retry) {
        expectedRetries.emplace_back(static_cast<int>(retry), c.retries);
    }
    EXPECT_EQ(reportedRetries, expectedRetries);
    EXPECT_EQ(c.failing == Stage::Lookup ? lookups.load() : files.load(), c.requests);
    EXPECT_EQ(c.failing == Stage::Lookup ? lookupWaits : saveWaits, c.waits);
    EXPECT_TRUE((c.failing == Stage::Lookup ? saveWaits : lookupWaits).empty());
    if (c.saved) {
        ASSERT_FALSE(outcome.failure) << outcome.failure->reason;
        EXPECT_EQ(outcome.bytes, kSize);
        EXPECT_EQ(std::filesystem::file_size(outcome.saved), kSize);
    } else {
        ASSERT_TRUE(outcome.failure);
        // The same 503 is reported with the lookup prefix when the lookup fails, and bare when the
        // save fails.
        EXPECT_EQ(outcome.failure->reason,
                  c.failing == Stage::Lookup ? "查询失败：HTTP 503" : "HTTP 503");
        // A failed lookup asks for no file at all, and a failed save leaves no file or partial
        // file in the directory.
        EXPECT_EQ(files.load(), c.failing == Stage::Lookup ? 0u : c.requests);
        EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
    }
}

// 1 s, doubling, and 30 s from the sixth retry on.
Waits BackOff(std::size_t retries) {
    Waits waits;
    for (std::size_t retry = 0; retry < retries; ++retry) {
        // The retry index is capped at 5 before the shift, so the shift stays small. Index 5 gives
        // 32 s, which is clipped to 30 s, and every later index gives 30 s as well.
        waits.push_back(
            std::min<std::chrono::milliseconds>(30s, 1s * (1 << std::min(retry, std::size_t{5}))));
    }
    return waits;
}

// In the "with_twenty" cases, 100 scripted failures exceed the 21 attempts (the first plus 20
// retries), so every attempt fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryTest,
    ::testing::Values(
        RetryCase{"lookup_without_retries", Stage::Lookup, 0, 1, 1, {}, false},
        RetryCase{"lookup_passing_at_the_last_of_five", Stage::Lookup, 5, 5, 6, BackOff(5), true},
        RetryCase{"lookup_failing_six_times_with_five", Stage::Lookup, 5, 6, 6, BackOff(5), false},
        RetryCase{"lookup_failing_with_twenty", Stage::Lookup, 20, 100, 21, BackOff(20), false},
        RetryCase{"save_without_retries", Stage::Save, 0, 1, 1, {}, false},
        RetryCase{"save_passing_at_the_last_of_five", Stage::Save, 5, 5, 6, BackOff(5), true},
        RetryCase{"save_failing_six_times_with_five", Stage::Save, 5, 6, 6, BackOff(5), false},
        RetryCase{"save_failing_with_twenty", Stage::Save, 20, 100, 21, BackOff(20), false}),
    [](const auto& info) { return std::string(info.param.name); });

// A link the rule refuses asks nothing of the service.
TEST(ProcessLink, AnIdWithACharacterGbkLacksIsNeverLookedUp) {
    TestHttpServer server([](const testing::RecordedRequest&) { return Answer(); });
    AppConfig config = BuiltInConfig();
    config.apiHost = server.HostPort();
    config.staticHost = server.HostPort();
    GetOptions options;
    options.list = true;
    const LinkOutcome outcome = ProcessLink(
        "http://s.example/a#id=42\xF0\x9F\x98\x80"
        "42",
        config, options, {});
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->reason, "链接中的声音 ID 含有 GBK 无法表示的字符");
    // A refused link reports no id, not even a partial one.
    EXPECT_FALSE(outcome.id);
    // The rule refuses the link before any network request is made.
    EXPECT_EQ(server.RequestCount(), 0u);
}

// --- One cause, one reason, in the lookup and in the save ----------------------------------

// A plain-text peer that speaks first: what a TLS client meets on a port that is not TLS.
class PlainTextGreeter {
  public:
    // Listen is given port 0 together with port_, which HostPort later reads. Because port_ is
    // declared before listener_, its initial 0 is already in place before Listen runs.
    PlainTextGreeter()
        : listener_(testing::loopback::Listen(0, port_)),
          thread_([this](const std::stop_token& stop) {
              while (!stop.stop_requested()) {
                  // The 50 ms accept timeout lets the loop check the stop request regularly; when
                  // no client arrives, the loop simply tries again.
                  const testing::loopback::Socket client = testing::loopback::Accept(listener_, 50);
                  if (!client.valid()) continue;
                  constexpr std::string_view kGreeting =
                      "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
                  // The greeting goes out before anything is read, so a TLS client gets plain HTTP
                  // text where it expected a handshake.
                  testing::loopback::Send(client, kGreeting.data(), kGreeting.size());
                  // Read what the client sends until it gives up, so the close that follows
                  // resets nothing the client has yet to read.
                  char buffer[4096];
                  // Drains the client until there have been 40 idle waits of 50 ms, the peer
                  // closes or fails (Receive returns 0 or less), or a stop is requested.
                  for (int idle = 0; idle < 40 && !stop.stop_requested();) {
                      if (!testing::loopback::WaitReadable(client, 50)) {
                          ++idle;
                      } else if (testing::loopback::Receive(client, buffer, sizeof buffer) <= 0) {
                          break;
                      }
                  }
              }
          }) {}
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    std::uint16_t port_ = 0;
    testing::loopback::Socket listener_;
    std::jthread thread_;  // last: it stops before the listener goes
};

// The peers every cause is played against.
struct CausePeers {
    // The site as it should be: the lookup's reply and the file.
    TestHttpServer site{[](const testing::RecordedRequest& request) {
        // Lookup requests get the normal reply; every other path gets a short body standing in for
        // the file.
        if (request.target.find("/sound/getsound") != std::string::npos) return Answer();
        return Reply::Http(200, "OK", "the file's bytes");
    }};
    TestHttpServer resets{[](const testing::RecordedRequest&) { return Reset(); }};
    TestHttpServer stalls{[](const testing::RecordedRequest&) { return Stall(); }};
    TestHttpServer unavailable{[](const testing::RecordedRequest&) { return Status(503); }};
    TestHttpServer missing{[](const testing::RecordedRequest&) { return Status(404); }};
    PlainTextGreeter plainText;
    // Moves the lookup to the same address over https on the plain-text port (the service may
    // move the lookup to the static host, which the plain-text port is made).
    TestHttpServer toHttps{[this](const testing::RecordedRequest& request) {
        // A 302 that sends the request, with the same target, to https on the plain-text port, so
        // the TLS failure happens after a redirect.
        return Reply::Http(302, "Found", "",
                           {{"Location", "https://" + plainText.HostPort() + request.target}});
    }};
    // A proxy that lets nothing through without a password.
    TestHttpServer wantsPassword{[](const testing::RecordedRequest&) {
        // A 407 with a Basic challenge, so it acts as a proxy that rejects a request without
        // credentials.
        return Reply::Http(407, "Proxy Authentication Required", "",
                           {{"Proxy-Authenticate", "Basic realm=\"proxy\""}});
    }};
};

// Where a cause is met: the host the lookup and the file are asked of, over http or https, and
// the run's proxy.
struct Place {
    std::string host;
    bool secure = false;
    std::string proxy;
};
// A place reached over plain http with no proxy.
Place Direct(std::string host) { return Place{std::move(host), false, {}}; }

struct CauseCase {
    const char* name;
    // Chooses the peer or address for the case from the live peers of the current test.
    std::function<Place(const CausePeers&)> place;
    std::string reason;  // what both say, the lookup after "查询失败："
    // When true, both stages must record kAllWaits; when false, neither may wait.
    bool retried;
    std::chrono::milliseconds limit = 30s;  // how long a stalled transfer waits
};

class CauseTest : public ::testing::TestWithParam<CauseCase> {
  protected:
    // Clearing every proxy variable, in both letter cases, makes sure only the case's own proxy
    // setting (or none) is used.
    void SetUp() override {
        // Each case names its own proxy: none of the environment's may take part.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            testing::ClearTestEnvironment(name);
        }
    }
};

TEST_P(CauseTest, TheLookupAndTheSaveGiveTheSameReason) {
    const CauseCase& c = GetParam();
    const CausePeers peers;
    // The peers are built before the place is chosen, so every HostPort refers to a listening
    // peer.
    const Place place = c.place(peers);
    const Waits retryWaits = c.retried ? kAllWaits : Waits{};

    // The lookup, as qubrelo-get makes it.
    AppConfig lookup = BuiltInConfig();
    // For secure cases, the lookup starts at the redirecting peer, which sends it to https on the
    // static host.
    lookup.apiHost = place.secure ? peers.toHttps.HostPort() : place.host;
    lookup.staticHost = place.host;
    lookup.proxy = place.proxy;
    lookup.bounds.lookupDeadline = c.limit;
    GetOptions options;
    options.list = true;
    Waits lookupWaits;
    options.lookupRetryWait = [&](std::chrono::milliseconds wait) {
        lookupWaits.push_back(wait);
        return true;
    };
    // No reporter is given; the lookup outcome alone carries the reason.
    const LinkOutcome looked = ProcessLink("4242", lookup, options, {});
    ASSERT_TRUE(looked.failure);
    EXPECT_EQ(looked.failure->reason, "查询失败：" + c.reason);
    EXPECT_EQ(looked.failure->message, "查询失败！~呜呜呜 查询失败：" + c.reason);
    EXPECT_EQ(lookupWaits, retryWaits);

    // The save, as the window and qubrelo-get make it.
    AppConfig save = BuiltInConfig();
    save.staticHost = place.host;
    save.proxy = place.proxy;
    const testing::TemporaryDirectory directory;
    http::DownloadOptions download;
    // The case limit also reaches the save through lowSpeed, so the stalled save times out as
    // quickly as the lookup.
    download.lowSpeed = {1024, c.limit};
    Waits saveWaits;
    download.retryWait = [&](std::chrono::milliseconds wait) {
        saveWaits.push_back(wait);
        return true;
    };
    const std::string url = (place.secure ? "https://" : "http://") + place.host + "/64.mp3";
    // Each attempt writes to its own file named after the attempt number ("64 1", "64 2", and so
    // on); the empty-directory check below covers all of them.
    const http::FileDownloadResult saved = http::HttpDownloadToFile(
        url, [&](int attempt) { return directory.path() / ("64 " + std::to_string(attempt)); }, {},
        ForSave(download, save));
    ASSERT_FALSE(saved.error.ok());
    // The save reason is converted with TextToUtf8 before it is compared with the UTF-8 literal.
    EXPECT_EQ(TextToUtf8(SaveFailureReason(saved)), c.reason) << saved.error.message;
    EXPECT_EQ(TextToUtf8(SaveFailureText(saved)), "下载失败！~呜呜呜" + c.reason);
    EXPECT_EQ(saveWaits, retryWaits);
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));

    // A fault of the proxy is met before the site is asked anything.
    if (!place.proxy.empty()) {
        // The site must see no request at all, because the proxy fault comes first in both stages.
        EXPECT_EQ(peers.site.RequestCount(), 0u);
    }
}

// A loopback port with no listener, so a connection to it is refused.
std::string RefusedPort() { return "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()); }

INSTANTIATE_TEST_SUITE_P(
    Causes, CauseTest,
    ::testing::Values(
        CauseCase{"refused", [](const CausePeers&) { return Direct(RefusedPort()); }, "连接被拒绝",
                  true},
        CauseCase{"unknown_host", [](const CausePeers&) { return Direct("qubrelo-test.invalid"); },
                  "找不到主机", false},
        CauseCase{"reset", [](const CausePeers& peers) { return Direct(peers.resets.HostPort()); },
                  "网络中断", true},
        CauseCase{"stalled_until_the_time_out",
                  [](const CausePeers& peers) { return Direct(peers.stalls.HostPort()); },
                  "服务器超时", true, 300ms},
        CauseCase{"unavailable",
                  [](const CausePeers& peers) { return Direct(peers.unavailable.HostPort()); },
                  "HTTP 503", true},
        CauseCase{"not_found",
                  [](const CausePeers& peers) { return Direct(peers.missing.HostPort()); },
                  "HTTP 404", false},
        CauseCase{"tls_on_a_plain_text_port",
                  [](const CausePeers& peers) {
                      return Place{peers.plainText.HostPort(), true, {}};
                  },
                  "连接不安全", false},
        CauseCase{"proxy_refused",
                  [](const CausePeers& peers) {
                      // The site is reachable, but the proxy address refuses connections.
                      return Place{peers.site.HostPort(), false, "http://" + RefusedPort()};
                  },
                  "代理连接被拒绝", true},
        CauseCase{
            "proxy_unknown",
            [](const CausePeers& peers) {
                return Place{peers.site.HostPort(), false, "http://qubrelo-proxy.invalid:3128"};
            },
            "找不到代理主机", false},
        CauseCase{"proxy_asks_for_a_password",
                  [](const CausePeers& peers) {
                      // Every request goes through the proxy, which answers 407.
                      return Place{peers.site.HostPort(), false,
                                   "http://" + peers.wantsPassword.HostPort()};
                  },
                  "代理要求密码", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a seam, a retry sleeps; a stop ends the sleep and the link, and no lookup follows.
TEST(Lookup, AStopEndsTheWaitBeforeARetry) {
    // Always 500, so a retry is always due. No lookupRetryWait is set, so the real sleep runs.
    TestHttpServer server([](const testing::RecordedRequest&) { return Status(500); });
    AppConfig config = BuiltInConfig();
    config.apiHost = server.HostPort();
    GetOptions options;
    options.list = true;
    std::atomic<bool> stop{false};
    std::optional<LinkOutcome> outcome;
    // The outcome is written on the link thread and read only after join.
    std::jthread link([&] { outcome = ProcessLink("4242", config, options, {}, {.stop = &stop}); });
    while (server.RequestCount() == 0) std::this_thread::sleep_for(5ms);
    stop.store(true);
    link.join();
    ASSERT_TRUE(outcome);
    // A stop is reported as an interruption, not as a failure.
    EXPECT_TRUE(outcome->interrupted);
    EXPECT_FALSE(outcome->failure);
    // The stop ends the sleep, so no second lookup is sent.
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(WaitUnlessStopped, EndsWhenTheStopFlagIsSet) {
    std::atomic<bool> stop{false};
    // With the flag clear, a short wait runs to the end and returns true.
    EXPECT_TRUE(WaitUnlessStopped(20ms, &stop));
    // Set while it waits: an hour's wait ends (a wait that missed it would hold the test).
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.store(true);
    });
    EXPECT_FALSE(WaitUnlessStopped(1h, &stop));
    // A zero wait still checks the flag, so it returns false once stop is set.
    EXPECT_FALSE(WaitUnlessStopped(0ms, &stop));  // already set
}

}  // namespace
}  // namespace qubrelo::get
