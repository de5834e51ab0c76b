// The request-object fetch: the calls it makes on the object (through a recording object the
// caller passes in) and the real request object against loopback peers.

#include <gtest/gtest.h>

#include "platform/http/HttpTransport.h"
#include "tests/platform/http/TestServer.h"
#include "text/CodePage.h"
#include "web/FetchWithRequestObject.h"
#include "web/RequestObject.h"

namespace qubrelo {
namespace {

using testing::RecordedRequest;
using testing::Reply;
using testing::TestHttpServer;

// Records every call as "member(arg|arg|...)" and answers the reads with set values.
class RecordingRequest final : public RequestObject {
  public:
    // Calls in the order the fetch made them. Record writes "member(arg|arg)", while SetOption
    // writes "put option[n]=v" with no parentheses, so Matching("put") finds the options and
    // nothing else.
    std::vector<std::string> calls;
    // Body, headers and status are handed back unchanged by ResponseBody, GetAllResponseHeaders
    // and Status. A test sets them before fetching to stand for a server's answer.
    ByteBuffer body;
    Text headers;
    int status = 0;

    // The four values are recorded in the order resolve, connect, send, receive. The tests expect
    // the same millisecond count in all four.
    RequestResult SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) override {
        return Record("settimeouts", {std::to_string(resolveMs), std::to_string(connectMs),
                                      std::to_string(sendMs), std::to_string(receiveMs)});
    }
    // The setting is recorded as its integer value, and the server only for Named. So an expected
    // "setproxy(2|p:8)" shows that the fetch chose Named and that Named is 2.
    RequestResult SetProxy(ProxySetting setting, std::string_view server) override {
        std::vector<std::string> args = {std::to_string(static_cast<int>(setting))};
        if (setting == ProxySetting::Named) args.emplace_back(server);
        return Record("setproxy", args);
    }
    // The target is recorded as an integer. The tests expect 1 by default and 0 when
    // proxyCredentialFlag is 0.
    RequestResult SetProxyCredentials(std::string_view user, std::string_view password,
                                      CredentialsFor target) override {
        return Record("setproxycredentials", {std::string(user), std::string(password),
                                              std::to_string(static_cast<int>(target))});
    }
    // SetOption returns nothing, so it bypasses Record and uses its own "put" form.
    void SetOption(RequestOption option, std::int32_t value) override {
        calls.push_back("put option[" + std::to_string(static_cast<int>(option)) +
                        "]=" + std::to_string(value));
    }
    // A fixed third field "false" is appended, so every expected open line ends in "|false".
    RequestResult Open(std::string_view method, std::string_view url) override {
        return Record("open", {std::string(method), std::string(url), "false"});
    }
    RequestResult SetRequestHeader(std::string_view name, std::string_view value) override {
        return Record("setrequestheader", {std::string(name), std::string(value)});
    }
    // A text send with empty text records "send()", which is what a fetch without a body produces.
    RequestResult Send(std::string_view text) override {
        return Record("send", {std::string(text)});
    }
    // The "bytes:" prefix tells a byte body apart from a text body with the same characters.
    RequestResult Send(std::span<const std::uint8_t> bytes) override {
        return Record("send", {"bytes:" + std::string(bytes.begin(), bytes.end())});
    }
    // Limits are dropped: the recording object never caps or cuts anything.
    void SetTransferLimits(http::TransferLimits) override {}

    ByteBuffer ResponseBody() const override { return body; }
    // Always a success holding the set header text, never an error.
    Result<Text, http::Error> GetAllResponseHeaders() const override { return headers; }
    int Status() const override { return status; }

    // Keeps, in call order, the calls whose text starts with prefix; rfind at position 0 is a
    // starts-with test. "setproxy" therefore also matches "setproxycredentials".
    std::vector<std::string> Matching(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        }
        return out;
    }

  private:
    // Arguments are joined with "|" only between them, so an empty list gives "member()". Each
    // call returns a default-constructed RequestResult.
    RequestResult Record(const std::string& member, const std::vector<std::string>& args) {
        std::string line = member + "(";
        for (std::size_t i = 0; i < args.size(); ++i) line += (i ? "|" : "") + args[i];
        calls.push_back(line + ")");
        return {};
    }
};

// The object is held through unique_ptr, so the pointer handed to the fetch stays the object the
// test reads afterwards.
struct Recorded {
    std::unique_ptr<RecordingRequest> component = std::make_unique<RecordingRequest>();

    // args is taken by value, so overwriting requestObject never touches the caller's copy. On
    // failure the error message is streamed into the expectation and an empty buffer is returned,
    // so the test goes on to its own checks.
    ByteBuffer Fetch(const std::string& url, FetchWithRequestObjectArgs args = {}) {
        args.requestObject = component.get();
        auto body = TryFetchWithRequestObject(url, args);
        EXPECT_TRUE(body.ok()) << body.error().message;
        return body.ok() ? body.value() : ByteBuffer();
    }
};

// Nothing is contacted at this address, since the recording object never opens a connection.
const std::string kUrl = "http://h.example/Kq.txt";

// With an empty header text, the fetch adds five headers in a fixed order. It also writes them
// back into the caller's text joined by CRLF, with no trailing CRLF.
TEST(FetchWithRequestObject, DefaultBlockGivesFiveHeaderCalls) {
    Recorded r;
    Text headers;
    FetchWithRequestObjectArgs args;
    args.requestHeaders = &headers;
    r.Fetch(kUrl, args);
    EXPECT_EQ(r.component->Matching("setrequestheader"),
              (std::vector<std::string>{
                  "setrequestheader(Accept|*/*)",
                  "setrequestheader(Referer|" + kUrl + ")",
                  "setrequestheader(Accept-Language|zh-cn)",
                  "setrequestheader(User-Agent|Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1))",
                  "setrequestheader(Content-Type|application/x-www-form-urlencoded)",
              }));
    // The caller's header text ends up holding exactly the lines that were sent, in the order
    // sent.
    EXPECT_EQ(headers,
              "Accept: */*\r\nReferer: " + kUrl +
                  "\r\nAccept-Language: zh-cn\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE "
                  "9.0; Windows NT 6.1)\r\nContent-Type: application/x-www-form-urlencoded");
    // The whole conversation, in order.
    EXPECT_EQ(r.component->calls.front(), "settimeouts(15000|15000|15000|15000)");
    // Open comes after the time-outs and before the option write. The option must be set on an
    // opened request.
    EXPECT_EQ(r.component->calls[1], "open(GET|" + kUrl + "|false)");
    // 13056 is 0x3300, the same value the real object reports for SslErrorIgnoreFlags in
    // CallersObjectKeepsTheResponse.
    EXPECT_EQ(r.component->calls[2], "put option[4]=13056");
    // With no body given, the last call is a text send of an empty string.
    EXPECT_EQ(r.component->calls.back(), "send()");
}

// A default header is skipped only when a given line has exactly its name. "accept" in lower case
// does not stop Accept, and "X-Referer" does not stop Referer. The given lines come first, then
// the remaining defaults in their usual order.
TEST(FetchWithRequestObject, HeaderTestsAreExactCase) {
    const std::string referer = "\r\nReferer: " + kUrl;
    const std::string language = "\r\nAccept-Language: zh-cn";
    const std::string agent = "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
    const std::string type = "\r\nContent-Type: application/x-www-form-urlencoded";
    struct Case {
        Text given;
        Text completed;
    };
    const Case cases[] = {
        {"accept: text/html",
         "accept: text/html\r\nAccept: */*" + referer + language + agent + type},
        {"Accept-Language: en", "Accept-Language: en\r\nAccept: */*" + referer + agent + type},
        {"X-Referer: a", "X-Referer: a\r\nAccept: */*" + language + agent + type},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        Recorded r;
        Text headers = c.given;
        FetchWithRequestObjectArgs args;
        args.requestHeaders = &headers;
        r.Fetch(kUrl, args);
        EXPECT_EQ(headers, c.completed);
        // One setrequestheader call per line of the completed text: the CRLF count plus one. The
        // first case, for example, gives six calls.
        EXPECT_EQ(
            r.component->Matching("setrequestheader").size(),
            static_cast<std::size_t>(std::count(c.completed.begin(), c.completed.end(), '\n') + 1));
    }
}

// The name is taken before the first colon and the value after it, both trimmed of blanks on each
// side. A line without a colon gives an empty name and value, and later colons stay in the value.
TEST(HeaderLine, SplitsAtTheFirstColon) {
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"  Name :  some value  ", "Name", "some value"},
        {"Host: a:8080", "Host", "a:8080"},
        {"no colon", "", ""},
        {":only value", "", "only value"},
        {"Name:", "Name", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(HeaderLineName(c.line), c.name);
        EXPECT_EQ(HeaderLineValue(c.line), c.value);
    }
    // Blanks include the ideographic space.
    EXPECT_EQ(HeaderLineValue("A:\xA1\xA1v\xA1\xA1"), "v");
}

// timeoutSeconds of -1 skips settimeouts. A positive n sends n*1000 ms, and omitted, 0 or any
// other negative value sends 15000 ms. Method 1 opens POST, 2 opens HEAD, and anything else opens
// GET. Proxy calls appear only when proxy is set, and credentials only when both proxy and user
// are set.
TEST(FetchWithRequestObject, TimeoutsMethodsAndProxyCalls) {
    struct Case {
        const char* name;
        FetchWithRequestObjectArgs args;
        std::vector<std::string> timeouts;
        std::string open;
        std::vector<std::string> proxy;
    };
    // Builds a default argument set and applies one change to it, so each case differs from the
    // defaults in only what it names.
    const auto with = [](auto change) {
        FetchWithRequestObjectArgs a;
        change(a);
        return a;
    };
    const std::vector<std::string> t15 = {"settimeouts(15000|15000|15000|15000)"};
    const std::string get = "open(GET|" + kUrl + "|false)";
    const Case cases[] = {
        {"omitted", {}, t15, get, {}},
        {"-1 leaves time-outs alone", with([](auto& a) { a.timeoutSeconds = -1; }), {}, get, {}},
        {"0", with([](auto& a) { a.timeoutSeconds = 0; }), t15, get, {}},
        {"-5", with([](auto& a) { a.timeoutSeconds = -5; }), t15, get, {}},
        {"20",
         with([](auto& a) { a.timeoutSeconds = 20; }),
         {"settimeouts(20000|20000|20000|20000)"},
         get,
         {}},
        {"POST", with([](auto& a) { a.method = 1; }), t15, "open(POST|" + kUrl + "|false)", {}},
        {"HEAD", with([](auto& a) { a.method = 2; }), t15, "open(HEAD|" + kUrl + "|false)", {}},
        {"method 3", with([](auto& a) { a.method = 3; }), t15, get, {}},
        {"method -1", with([](auto& a) { a.method = -1; }), t15, get, {}},
        {"user without proxy", with([](auto& a) { a.proxyUser = "u"; }), t15, get, {}},
        {"proxy without user",
         with([](auto& a) { a.proxy = "p:8"; }),
         t15,
         get,
         {"setproxy(2|p:8)"}},
        {"proxy and user",
         with([](auto& a) {
             // No flag is set here, so the credentials go with target 1 as in the default case.
             a.proxy = "p:8";
             a.proxyUser = "u";
             a.proxyPassword = "w";
         }),
         t15,
         get,
         {"setproxy(2|p:8)", "setproxycredentials(u|w|1)"}},
        {"flag 0 for the server",
         with([](auto& a) {
             // With flag 0 and no password, the credentials call carries an empty password field
             // and target 0.
             a.proxy = "p:8";
             a.proxyUser = "u";
             a.proxyCredentialFlag = 0;
         }),
         t15,
         get,
         {"setproxy(2|p:8)", "setproxycredentials(u||0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded r;
        r.Fetch(kUrl, c.args);
        // Matching("setproxy") below also picks up setproxycredentials, which is why each case's
        // proxy list holds both calls.
        EXPECT_EQ(r.component->Matching("settimeouts"), c.timeouts);
        EXPECT_EQ(r.component->Matching("open"), std::vector<std::string>{c.open});
        EXPECT_EQ(r.component->Matching("setproxy"), c.proxy);
    }
}

// refuseRedirects writes option 6 as 0 before the usual option 4. A byte body is sent as bytes
// even when bodyText is also set.
TEST(FetchWithRequestObject, OptionsBodyAndCookies) {
    Recorded r;
    Text cookies = "k=1";
    FetchWithRequestObjectArgs args;
    args.refuseRedirects = true;
    args.bodyText = "ignored";
    args.bodyBytes = ByteBuffer{'b', 'y'};
    args.cookies = &cookies;
    r.Fetch(kUrl, args);
    EXPECT_EQ(r.component->Matching("put"),
              (std::vector<std::string>{"put option[6]=0", "put option[4]=13056"}));
    EXPECT_EQ(r.component->Matching("send"), std::vector<std::string>{"send(bytes:by)"});
    // The Cookie header is set before the default headers.
    EXPECT_EQ(r.component->Matching("setrequestheader").front(), "setrequestheader(Cookie|k=1)");

    // With only bodyText, the text overload of Send is used.
    Recorded text;
    FetchWithRequestObjectArgs plain;
    plain.bodyText = "a=1";
    text.Fetch(kUrl, plain);
    EXPECT_EQ(text.component->Matching("send"), std::vector<std::string>{"send(a=1)"});
}

// Set-Cookie lines are matched in either case. receivedCookies gets their name=value parts with
// attributes dropped, joined by ";", replacing "old". The cookie text gets the new pairs in front
// of "k=1", joined by "; ". With no Set-Cookie line, receivedCookies is emptied and the cookies
// stay as they were.
TEST(FetchWithRequestObject, ResponseReadsAndCookies) {
    struct Case {
        const char* name;
        Text headers;
        Text received;
        Text cookiesAfter;
    };
    const Case cases[] = {
        {"two cookies",
         "Content-Type: text/plain\r\nSet-Cookie: a=1; path=/\r\nset-cookie: b=2\r\n", "a=1;b=2",
         "a=1; b=2; k=1"},
        {"no cookie", "Content-Type: text/plain\r\n", "", "k=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded r;
        r.component->body = ByteBuffer{'o', 'k'};
        r.component->headers = c.headers;
        // The object's status reaches the caller through args.status.
        r.component->status = 201;
        Text cookies = "k=1", received = "old", responseHeaders;
        // -7 is a marker that must be overwritten by the fetch.
        int status = -7;
        FetchWithRequestObjectArgs args;
        args.cookies = &cookies;
        args.receivedCookies = &received;
        args.responseHeaders = &responseHeaders;
        args.status = &status;
        EXPECT_EQ(r.Fetch(kUrl, args), (ByteBuffer{'o', 'k'}));
        EXPECT_EQ(status, 201);
        EXPECT_EQ(received, c.received);
        EXPECT_EQ(cookies, c.cookiesAfter);
        // The lower-case "set-cookie" spelling from the answer does not appear in the headers
        // handed back.
        EXPECT_EQ(responseHeaders.find("set-cookie"), std::string::npos);
    }
}

// --- the real request object -------------------------------------------------------------------

struct Fetched {
    // Status starts at -1, so a test can tell a written 0 from no write at all.
    ByteBuffer body;
    int status = -1;
    Text headers;
    Text received;
    std::optional<http::Error> error;  // set when the fetch reported a failure
};

// No requestObject is set, so the fetch uses its own object against the real peer. The output
// pointers aim at the returned struct's fields. On failure the body stays empty and the error is
// kept.
Fetched FetchReal(const std::string& url, FetchWithRequestObjectArgs args = {}) {
    Fetched r;
    args.status = &r.status;
    args.responseHeaders = &r.headers;
    args.receivedCookies = &r.received;
    auto fetched = TryFetchWithRequestObject(url, args);
    if (fetched.ok()) {
        r.body = std::move(fetched).value();
    } else {
        r.error = std::move(fetched).error();
    }
    // What the caller that reads the body alone sees: the same body, and the status.
    return r;
}

// Copies the characters of s into a byte buffer for comparing bodies.
ByteBuffer Bytes(std::string_view s) { return ByteBuffer(s.begin(), s.end()); }

// The default headers reach the wire. The header text handed back starts after the status line.
// receivedCookies keeps only "s=1" from the cookie line.
TEST(RequestObject, PlainGetWithTheDefaultHeaders) {
    TestHttpServer server([](const auto&) {
        return Reply::Http(200, "OK", "notice", {{"set-cookie", "s=1; path=/"}});
    });
    const Fetched r = FetchReal(server.Url("/Kq.txt"));
    EXPECT_EQ(r.body, Bytes("notice"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.received, "s=1");
    EXPECT_EQ(r.headers.find("HTTP/1.1"), std::string::npos) << "no status line";
    EXPECT_NE(r.headers.find("Set-Cookie: s=1; path=/\r\n"), std::string::npos);
    const RecordedRequest request = server.Requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/Kq.txt");
    EXPECT_EQ(request.Header("Accept"), "*/*");
    EXPECT_EQ(request.Header("Referer"), server.Url("/Kq.txt"));
    EXPECT_EQ(request.Header("Accept-Language"), "zh-cn");
    EXPECT_EQ(request.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
}

// Status 0 marks a failure: a short body, a missed time-out, a refused connection or an unparsable
// address. Any answer from the server, 404 and 302 included, keeps its status and body.
TEST(RequestObject, StatusBodyAndFailures) {
    TestHttpServer server([](const RecordedRequest& r) {
        if (r.target == "/missing") return Reply::Http(404, "Not Found", "nope");
        if (r.target == "/moved")
            return Reply::Http(302, "Found", "moved", {{"Location", "/here"}});
        // Content-Length promises 9 bytes but only 2 follow, so the body is cut and the call
        // fails.
        if (r.target == "/cut") return Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab");
        // Answers after 5 s: only a time-out that is honoured gives status 0. The pause ends
        // when the server stops, so nothing waits for it.
        if (r.target == "/slow") {
            // The 5 s pause is longer than the 1 s time-out set in every case below.
            return std::move(
                Reply::Raw("")
                    .ThenPause(std::chrono::seconds(5))
                    .Then("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nlate"));
        }
        if (r.target == "/echo") return Reply::Http(200, "OK", r.method + ":" + r.body);
        return Reply::Http(200, "OK", "here");
    });
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/";
    const auto with = [](auto change) {
        FetchWithRequestObjectArgs a;
        // A 1 s time-out keeps the slow case short and makes it fail before the answer arrives.
        a.timeoutSeconds = 1;
        change(a);
        return a;
    };
    struct Case {
        const char* name;
        std::string url;
        FetchWithRequestObjectArgs args;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"404", server.Url("/missing"), with([](auto&) {}), 404, "nope"},
        {"redirect followed", server.Url("/moved"), with([](auto&) {}), 200, "here"},
        {"redirect refused", server.Url("/moved"), with([](auto& a) { a.refuseRedirects = true; }),
         302, "moved"},
        {"POST text", server.Url("/echo"), with([](auto& a) {
             a.method = 1;
             a.bodyText = "t=1";
         }),
         200, "POST:t=1"},
        {"bytes win over text", server.Url("/echo"), with([](auto& a) {
             a.method = 1;
             a.bodyText = "t=1";
             a.bodyBytes = Bytes("b=2");
         }),
         200, "POST:b=2"},
        {"cut body", server.Url("/cut"), with([](auto&) {}), 0, ""},
        {"answer later than the time-out", server.Url("/slow"), with([](auto&) {}), 0, ""},
        {"connection refused", refused, with([](auto&) {}), 0, ""},
        {"bad address", "nonsense", with([](auto&) {}), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fetched r = FetchReal(c.url, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, Bytes(c.body));
        // A failure is reported to the caller; an answer of any status is not one.
        EXPECT_EQ(r.error.has_value(), c.status == 0);
        // After a failure the header text is emptied. The plain FetchWithRequestObject, which
        // returns only the body, gives an empty buffer for the same arguments.
        if (c.status == 0) {
            EXPECT_EQ(r.headers, "");
            EXPECT_EQ(FetchWithRequestObject(c.url, c.args), ByteBuffer());
        }
    }
}

// On a caller's object the answer stays readable after the fetch. The options the fetch wrote also
// stay: redirects off because of refuseRedirects, and 0x3300 as always.
TEST(RequestObject, CallersObjectKeepsTheResponse) {
    TestHttpServer server([](const auto&) { return Reply::Http(200, "OK", "kept"); });
    HttpRequestObject object;
    FetchWithRequestObjectArgs args;
    args.requestObject = &object;
    args.refuseRedirects = true;
    EXPECT_EQ(FetchWithRequestObject(server.Url("/"), args), Bytes("kept"));
    EXPECT_EQ(object.Status(), 200);
    EXPECT_EQ(object.StatusText(), "OK");
    EXPECT_EQ(object.ResponseBody(), Bytes("kept"));
    EXPECT_EQ(object.ResponseText(), "kept");
    EXPECT_EQ(object.Option(RequestOption::EnableRedirects), 0);
    EXPECT_EQ(object.Option(RequestOption::SslErrorIgnoreFlags), 0x3300);
}

// The limits bound the one call they came with: on the caller's object a cap cuts the body of
// that call only, and a body over a cap that does not cut fails the call.
TEST(RequestObject, LimitsBoundTheirCallOnly) {
    // The server always sends ten bytes, so a 4-byte cap either cuts them to "0123" or fails the
    // call.
    TestHttpServer server([](const auto&) { return Reply::Http(200, "OK", "0123456789"); });
    HttpRequestObject object;
    int status = -1;
    FetchWithRequestObjectArgs args;
    args.requestObject = &object;
    args.status = &status;
    args.limits.maxBodyBytes = 4;
    args.limits.truncateBody = true;
    EXPECT_EQ(FetchWithRequestObject(server.Url("/"), args), Bytes("0123"));
    EXPECT_EQ(status, 200);
    // Without truncation, the same cap turns a 200 answer into a BodyTooLarge error, with status
    // set to 0.
    args.limits.truncateBody = false;
    const auto overCap = TryFetchWithRequestObject(server.Url("/"), args);
    ASSERT_FALSE(overCap.ok());
    EXPECT_EQ(overCap.error().code, http::ErrorCode::BodyTooLarge);
    EXPECT_EQ(status, 0);
    // The object's own next Send has no limits left over.
    ASSERT_TRUE(object.Open("GET", server.Url("/")).ok());
    ASSERT_TRUE(object.Send().ok());
    EXPECT_EQ(object.ResponseBody(), Bytes("0123456789"));
}

// A caller's object that fetched once, then gets an address its open refuses: nothing may go to
// the previous address, and none of the previous answer may be read back.
TEST(RequestObject, RefusedAddressOnAReusedObjectSendsNothing) {
    TestHttpServer server(
        [](const RecordedRequest& r) { return Reply::Http(200, "OK", r.method + ":" + r.body); });
    HttpRequestObject object;
    int status = -1;
    Text headers;
    FetchWithRequestObjectArgs args;
    args.requestObject = &object;
    args.status = &status;
    args.responseHeaders = &headers;
    // A GET without a body echoes as "GET:".
    ASSERT_EQ(FetchWithRequestObject(server.Url("/first"), args), Bytes("GET:"));
    ASSERT_EQ(status, 200);

    // An unparsable address, an empty one and a non-http scheme are each refused at open with
    // InvalidUrl. Status and headers are reset, the server still counts one request, and the body
    // from the first fetch is gone.
    for (const char* url : {"nonsense-url", "", "ftp://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        // POST with a body, so any request that did slip through would show in the server's count.
        args.method = 1;
        args.bodyText = "second=1";
        const auto refused = TryFetchWithRequestObject(url, args);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, http::ErrorCode::InvalidUrl);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(headers, "");
        EXPECT_EQ(server.RequestCount(), 1u);
        EXPECT_TRUE(object.ResponseBody().empty());
    }
}

// The secure and proxy cases need the TLS and proxy peers, which the Windows build does not have
// (tests/platform/http/win32): they are built where the peers are, and there a peer that does not
// start fails its test.
#ifndef _WIN32
// The request object always writes option 4 = 0x3300; certificates are verified all the same.
TEST(RequestObject, CertificatesStayVerified) {
    // The server uses a certificate nothing trusts yet, so the first fetch fails with status 0 and
    // an empty body despite 0x3300.
    testing::TemporaryDirectory directory;
    const auto certificate = testing::MakeSelfSignedCertificate(directory.path());
    TestHttpServer server([](const auto&) { return Reply::Http(200, "OK", "secret"); },
                          {certificate});
    const Fetched refused = FetchReal(server.Url("/"));
    EXPECT_EQ(refused.status, 0);
    EXPECT_TRUE(refused.body.empty());

    // The test hook adds the certificate file to the trusted set for this one fetch, and then the
    // same server answers 200.
    const http::TestHooks trust{.trustedCertificates = certificate.certFile};
    FetchWithRequestObjectArgs trusting;
    trusting.limits.testHooks = &trust;
    const Fetched trusted = FetchReal(server.Url("/"), trusting);
    EXPECT_EQ(trusted.status, 200);
    EXPECT_EQ(trusted.body, Bytes("secret"));
}

TEST(RequestObject, ProxyAndCredentialFlag) {
    // This proxy demands the credentials pu/ppw.
    testing::TinyProxy proxy(std::pair<std::string, std::string>{"pu", "ppw"});
    ASSERT_TRUE(proxy.ok()) << "tinyproxy did not start (package tinyproxy)";
    TestHttpServer server([](const RecordedRequest& r) {
        return Reply::Http(200, "OK", r.Header("Authorization").value_or("none"));
    });
    FetchWithRequestObjectArgs args;
    args.proxy = proxy.HostPort();
    // Without credentials the proxy answers 407, which arrives as a status, not as a failure.
    EXPECT_EQ(FetchReal(server.Url("/"), args).status, 407);

    args.proxyUser = "pu";
    args.proxyPassword = "ppw";
    // With the default flag the credentials go to the proxy. The server then sees no Authorization
    // header and answers "none".
    const Fetched through = FetchReal(server.Url("/"), args);
    EXPECT_EQ(through.status, 200);
    EXPECT_EQ(through.body, Bytes("none"));

    // Flag 0: the same credentials are the server's, so the guarded proxy refuses, and an open
    // proxy passes them on to the server.
    args.proxyCredentialFlag = 0;
    // With flag 0 the proxy gets no credentials of its own, so it still answers 407.
    EXPECT_EQ(FetchReal(server.Url("/"), args).status, 407);
    // A proxy without credentials forwards the request. The server echoes the Authorization header
    // it received, which carries the Basic scheme.
    testing::TinyProxy open;
    ASSERT_TRUE(open.ok()) << "tinyproxy did not start (package tinyproxy)";
    args.proxy = open.HostPort();
    EXPECT_EQ(FetchReal(server.Url("/"), args).body, Bytes("Basic cHU6cHB3"));
}

#endif  // _WIN32

}  // namespace
}  // namespace qubrelo
