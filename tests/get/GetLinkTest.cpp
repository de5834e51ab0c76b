/*
 * Tests two parts of link handling. First, CommandLinkId takes the id from a link or a bare id,
 * and refuses any text that holds a zero byte. Second, ProcessLink runs lookups against a local
 * TestHttpServer, whose handler hands out one scripted reply per request, and the tests check
 * which failures are retried, the waits between tries, the request count and the reason reported.
 * The waits come through the lookupRetryWait seam, which records them instead of sleeping. The
 * last tests drive the per-thread stop flag through SetThreadStopFlag and check that it ends
 * WaitUnlessStopped and ProcessLink's real wait before a retry.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/get/GetLink.h"
#include "platform/http/Cancellation.h"
#include "platform/http/HttpTransport.h"
#include "tests/http/TestServer.h"

namespace qubrelo::get {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::TestHttpServer;
using Waits = std::vector<std::chrono::milliseconds>;

// --- The link rule -------------------------------------------------------------------------

struct IdCase {
    const char* name;
    std::string link;
    std::optional<std::string> id;  // none: refused
    // The expected failure reason for a refused link; it is empty for accepted cases and is then
    // never compared.
    std::string reason;
};

class CommandLinkIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(CommandLinkIdTest, TakesTheIdOrSaysWhyNot) {
    const auto result = CommandLinkId(GetParam().link);
    if (GetParam().id) {
        // gtest evaluates the streamed message only when the assertion fails, so
        // std::get<LinkFailure> runs only when the result really holds a failure.
        ASSERT_TRUE(std::holds_alternative<Text>(result)) << std::get<LinkFailure>(result).reason;
        EXPECT_EQ(std::get<Text>(result), *GetParam().id);
    } else {
        ASSERT_TRUE(std::holds_alternative<LinkFailure>(result));
        EXPECT_EQ(std::get<LinkFailure>(result).reason, GetParam().reason);
        EXPECT_EQ(std::get<LinkFailure>(result).message, "输入错误！~呜呜呜 " + GetParam().reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLinkIdTest,
    ::testing::Values(
        IdCase{"link_with_id", "http://s.example/a#id=42", "42", ""},
        IdCase{"bare_id", "42", "42", ""},
        IdCase{"zero_byte_after_the_id", std::string("http://s.example/a#id=42\0 43", 28),
               std::nullopt, "链接含有空字符"},
        IdCase{"zero_byte_in_a_bare_id", std::string("42\0", 3), std::nullopt, "链接含有空字符"},
        IdCase{"zero_byte_before_the_marker", std::string("\0#id=42", 7), std::nullopt,
               "链接含有空字符"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Lookups and their retries -------------------------------------------------------------

const std::string kReply = R"({"info":{"sound":{"soundurl_64":"64.mp3"}}})";

Reply Answer() { return Reply::Http(200, "OK", kReply); }
Reply Status(int status) { return Reply::Http(status, "Status", "an error page"); }
// Sends no bytes and then resets the connection.
Reply Reset() { return std::move(Reply::Raw("").ThenReset()); }
// Declares a 1000-byte body, sends only the first 10 bytes of kReply and then closes, so the body
// ends short.
Reply Cut() {
    return Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" +
                      kReply.substr(0, 10));
}
// Sends nothing and holds the connection open, so only the lookup deadline can end the wait.
Reply Stall() { return std::move(Reply::Raw("").ThenStall()); }

struct LookupCase {
    const char* name;
    // The answer to each lookup in turn; the last one answers every later lookup. Empty: nothing
    // listens on the port.
    std::vector<std::function<Reply()>> answers;
    std::optional<std::string> reason;  // none: the lookup succeeds
    Waits waits;
    // How many requests the server must have seen by the end.
    std::size_t lookups;
    std::chrono::milliseconds deadline = 30s;
    std::uint64_t maxBytes = 1024 * 1024;
    std::optional<http::TransportOperation> fault = std::nullopt;  // made to fail on this thread
};

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, RetriesWhatMayPassAndNamesWhatHappened) {
    const LookupCase& c = GetParam();
    std::atomic<std::size_t> answered{0};
    TestHttpServer server([&](const testing::RecordedRequest&) {
        const std::size_t n = answered++;
        // Clamps to the last answer; with {Status(500), Answer}, request 0 gets the 500 and
        // request 1 and every later request get Answer.
        return c.answers.at(std::min(n, c.answers.size() - 1))();
    });
    AppConfig config = BuiltInConfig();
    // With no answers, the host is a free loopback port that nothing listens on, so the connection
    // is refused and the server counts no request.
    config.apiHost = c.answers.empty() ? "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort())
                                       : server.HostPort();
    config.staticHost = config.apiHost;
    config.bounds.lookupDeadline = c.deadline;
    config.bounds.lookupMaxBytes = c.maxBytes;
    GetOptions options;
    options.list = true;
    Waits waits;
    // Records each wait instead of sleeping; returning true lets the retry go ahead.
    options.lookupRetryWait = [&](std::chrono::milliseconds wait) {
        waits.push_back(wait);
        return true;
    };

    std::optional<http::ScopedTransportFault> fault;
    // Emplaced before ProcessLink so the fault applies to this thread for the whole run; it ends
    // when the optional leaves scope.
    if (c.fault) fault.emplace(*c.fault);
    const LinkOutcome outcome = ProcessLink("4242", config, options, {});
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

// The doubling waits of three retries; every case that fails each time therefore makes four
// lookups.
const Waits kAllWaits = {1000ms, 2000ms, 4000ms};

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
        LookupCase{"reset_every_time", {Reset}, "查询连接中断", kAllWaits, 4},
        LookupCase{"reset_then_answered", {Reset, Answer}, std::nullopt, {1000ms}, 2},
        LookupCase{"reply_cut_short", {Cut}, "查询连接中断", kAllWaits, 4},
        LookupCase{"connection_refused", {}, "查询连接中断", kAllWaits, 0},
        LookupCase{"stalled", {Stall}, "查询超时", kAllWaits, 4, 300ms},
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
                   "没有收到查询回复",
                   {},
                   0,
                   30s,
                   1024 * 1024,
                   http::TransportOperation::Send}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a seam, a retry sleeps; a stop ends the sleep and the link, and no lookup follows.
TEST(Lookup, AStopEndsTheWaitBeforeARetry) {
    // Every lookup gets a 500, which is retried, and with no lookupRetryWait seam the retry waits
    // for real.
    TestHttpServer server([](const testing::RecordedRequest&) { return Status(500); });
    AppConfig config = BuiltInConfig();
    config.apiHost = server.HostPort();
    GetOptions options;
    options.list = true;
    std::atomic<bool> stop{false};
    std::optional<LinkOutcome> outcome;
    std::jthread link([&] {
        // The flag is set inside the link thread because it belongs to the thread that calls
        // SetThreadStopFlag.
        SetThreadStopFlag(&stop);
        outcome = ProcessLink("4242", config, options, {});
        SetThreadStopFlag(nullptr);
    });
    while (server.RequestCount() == 0) std::this_thread::sleep_for(5ms);
    stop.store(true);
    link.join();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->interrupted);
    EXPECT_FALSE(outcome->failure);
    // One request only: the stop ended the wait and no retry followed.
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(WaitUnlessStopped, EndsWhenTheStopFlagIsSet) {
    std::atomic<bool> stop{false};
    SetThreadStopFlag(&stop);
    // With the flag clear, the 20 ms wait runs out and returns true.
    EXPECT_TRUE(WaitUnlessStopped(20ms));
    // Set while it waits: an hour's wait ends (a wait that missed it would hold the test).
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.store(true);
    });
    EXPECT_FALSE(WaitUnlessStopped(1h));
    EXPECT_FALSE(WaitUnlessStopped(0ms));  // already set
    // Clears the flag so the thread holds no pointer to the local atomic once it goes out of
    // scope.
    SetThreadStopFlag(nullptr);
}

}  // namespace
}  // namespace qubrelo::get
