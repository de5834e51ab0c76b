// The request object's own members: what it refuses before anything is sent, and one exchange
// with a loopback server read back through its typed members.

#include <gtest/gtest.h>

#include "tests/platform/http/TestServer.h"
#include "web/RequestObject.h"

namespace qubrelo {
namespace {

using testing::RecordedRequest;
using testing::Reply;
using testing::TestHttpServer;

// Copies the characters of s into a byte buffer, so request bodies and expected response bodies
// compare as bytes.
ByteBuffer Bytes(std::string_view s) { return ByteBuffer(s.begin(), s.end()); }

// A new object has not been opened, so setting a header, sending and reading the headers each fail
// with WrongState, and Status reads 0. SetProxy with Named and an empty name fails with
// InvalidArgument instead of WrongState.
TEST(RequestObject, RefusesCallsOutOfOrder) {
    HttpRequestObject request;
    const auto header = request.SetRequestHeader("X-A", "1");
    ASSERT_FALSE(header.ok());
    EXPECT_EQ(header.error().code, http::ErrorCode::WrongState);
    const auto sent = request.Send();
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().code, http::ErrorCode::WrongState);
    const auto headers = request.GetAllResponseHeaders();
    ASSERT_FALSE(headers.ok());
    EXPECT_EQ(headers.error().code, http::ErrorCode::WrongState);
    EXPECT_EQ(request.Status(), 0);
    const auto proxy = request.SetProxy(ProxySetting::Named, "");
    ASSERT_FALSE(proxy.ok());
    EXPECT_EQ(proxy.error().code, http::ErrorCode::InvalidArgument);
}

// Each pair is one Open that must fail: a URL without a scheme, an empty URL, an ftp URL and an
// empty method. The Send after each refused Open must fail as well, so a refused Open leaves
// nothing that can be sent.
TEST(RequestObject, RefusesAddressesAndMethodsItCannotUse) {
    HttpRequestObject request;
    for (const auto& [method, url] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "nonsense"}, {"GET", ""}, {"GET", "ftp://127.0.0.1/"}, {"", "http://a/"}}) {
        SCOPED_TRACE(std::string(method).append(" ").append(url));
        EXPECT_FALSE(request.Open(method, url).ok());
        EXPECT_FALSE(request.Send().ok());
    }
}

// A line break in a header's name or value would let one call add further header lines.
TEST(RequestObject, RefusesHeadersThatWouldAddLines) {
    // Every request gets 200 "ok"; only what the server recorded is checked here.
    TestHttpServer server([](const auto&) { return Reply::Http(200, "OK", "ok"); });
    HttpRequestObject request;
    ASSERT_TRUE(request.Open("GET", server.Url("/")).ok());
    // The cases are CRLF inside the value, LF inside the name, a colon inside the name and an
    // empty name; each one must be refused with InvalidArgument.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"X-A", "1\r\nX-Injected: 1"}, {"X-A\nX-Injected", "1"}, {"X-A: 2", "1"}, {"", "1"}}) {
        // PrintToString escapes CR and LF, so the trace shows a case as "X-A=1\r\nX-Injected: 1"
        // and not as broken lines.
        SCOPED_TRACE(::testing::PrintToString(std::string(name).append("=").append(value)));
        const auto refused = request.SetRequestHeader(name, value);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, http::ErrorCode::InvalidArgument);
    }
    // A valid header set after the refusals must still go out, which shows the refusals left the
    // object usable.
    ASSERT_TRUE(request.SetRequestHeader("X-Kept", "yes").ok());
    ASSERT_TRUE(request.Send().ok());
    // Neither X-Injected nor X-A may reach the server, so no part of any refused call was kept.
    const RecordedRequest recorded = server.Requests().at(0);
    EXPECT_EQ(recorded.Header("X-Kept"), "yes");
    EXPECT_EQ(recorded.Header("X-Injected"), std::nullopt);
    EXPECT_EQ(recorded.Header("X-A"), std::nullopt);
}

TEST(RequestObject, ReadsTheResponseBack) {
    // The reply echoes method and body, "POST:a=1" here, and adds X-Answer so that reading the
    // header block can be checked.
    TestHttpServer server([](const RecordedRequest& r) {
        return Reply::Http(201, "Made Here", r.method + ":" + r.body, {{"X-Answer", "42"}});
    });
    HttpRequestObject request;
    ASSERT_TRUE(request.Open("POST", server.Url("/made")).ok());
    // The span views the temporary from Bytes, which lives until the end of this full expression
    // and so covers the whole Send.
    ASSERT_TRUE(request.Send(std::span<const std::uint8_t>(Bytes("a=1"))).ok());
    EXPECT_EQ(request.Status(), 201);
    EXPECT_EQ(request.StatusText(), "Made Here");
    EXPECT_EQ(request.ResponseBody(), Bytes("POST:a=1"));
    EXPECT_EQ(request.ResponseText(), "POST:a=1");
    const auto headers = request.GetAllResponseHeaders();
    ASSERT_TRUE(headers.ok());
    // The header block holds the header lines, each ending in CRLF, but not the status line.
    EXPECT_EQ(headers.value().find("HTTP/1.1"), std::string::npos) << "no status line";
    EXPECT_NE(headers.value().find("X-Answer: 42\r\n"), std::string::npos) << headers.value();

    // A new Open drops the last answer.
    ASSERT_TRUE(request.Open("GET", server.Url("/again")).ok());
    // After a second Open, Status is 0, the body is empty and the header block fails again, the
    // same as before any Send.
    EXPECT_EQ(request.Status(), 0);
    EXPECT_TRUE(request.ResponseBody().empty());
    EXPECT_FALSE(request.GetAllResponseHeaders().ok());
}

// The first exchange succeeds and sets Status to 200, so the later checks show that a failed Send
// clears that answer.
TEST(RequestObject, FailedSendReportsTheTransportsErrorAndLeavesNoAnswer) {
    TestHttpServer server([](const auto&) { return Reply::Http(200, "OK", "first"); });
    HttpRequestObject request;
    ASSERT_TRUE(request.Open("GET", server.Url("/")).ok());
    ASSERT_TRUE(request.Send().ok());
    ASSERT_EQ(request.Status(), 200);
    // The test helper's free loopback port is taken to have no listener, so the connection is
    // refused.
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/";
    ASSERT_TRUE(request.Open("GET", refused).ok());
    const auto sent = request.Send();
    ASSERT_FALSE(sent.ok());
    // The message is printed when the code differs, and it must not be empty.
    EXPECT_EQ(sent.error().code, http::ErrorCode::ConnectFailed) << sent.error().message;
    EXPECT_FALSE(sent.error().message.empty());
    EXPECT_EQ(request.Status(), 0);
    EXPECT_TRUE(request.ResponseBody().empty());
}

}  // namespace
}  // namespace qubrelo
