/*
 * Runs one request through a RequestObject, either the caller's or one made for the call. Fetch
 * applies the time-outs and proxy, opens the request, completes the caller's header block with
 * defaults and sets each line, and sends under the call's transfer limits. It then copies the
 * headers and status out, and gathers the Set-Cookie values into receivedCookies and into the kept
 * cookie list. TryFetchWithRequestObject turns running out of memory into a BodyTooLarge error,
 * and FetchWithRequestObject drops the error, leaving an empty body.
 */
#include "web/FetchWithRequestObject.h"

#include <climits>
#include <cstdint>
#include <new>

#include "text/Primitives.h"
#include "text/Search.h"
#include "web/cookies/Cookies.h"

namespace qubrelo {

namespace {

// Below 1 gives 15000 ms and 3 gives 3000 ms. The product is taken in long long, so 3000000 s (3e9
// ms) is clamped to INT_MAX instead of overflowing.
std::int32_t TimeoutMilliseconds(int timeoutSeconds) {
    if (timeoutSeconds < 1) return 15000;
    const long long ms = static_cast<long long>(timeoutSeconds) * 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<std::int32_t>(ms);
}

}  // namespace

// Positions count from 1: for "Host: x" colon is 5, and the left 4 characters give "Host".
Text HeaderLineName(std::string_view line) {
    const int colon = TextFind(line, ":");
    return colon < 1 ? Text() : TextTrim(TextLeft(line, colon - 1));
}

// For "Host: x" (length 7, colon 5), the right 2 characters, " x", trim to "x".
Text HeaderLineValue(std::string_view line) {
    const int colon = TextFind(line, ":");
    return colon < 1 ? Text() : TextTrim(TextRight(line, TextLength(line) - colon));
}

namespace {

Result<ByteBuffer, http::Error> Fetch(std::string_view url,
                                      const FetchWithRequestObjectArgs& args) {
    // Omitted out-arguments bind to these locals, so the code below writes through references with
    // no null checks.
    Text spareCookies, spareReceived, spareRequestHeaders, spareResponseHeaders;
    int spareStatus = 0;
    Text& cookies = args.cookies ? *args.cookies : spareCookies;
    Text& receivedCookies = args.receivedCookies ? *args.receivedCookies : spareReceived;
    Text& requestHeaders = args.requestHeaders ? *args.requestHeaders : spareRequestHeaders;
    Text& responseHeaders = args.responseHeaders ? *args.responseHeaders : spareResponseHeaders;
    int& status = args.status ? *args.status : spareStatus;

    static constexpr const char* kMethods[] = {"GET", "POST", "HEAD"};
    // Values such as 3 or -1 fall back to index 0, GET, which keeps the kMethods lookup in bounds.
    const int method = (args.method < 0 || args.method > 2) ? 0 : args.method;

    // The caller's object, or one made for this call.
    HttpRequestObject ownRequest;
    RequestObject& request = args.requestObject != nullptr ? *args.requestObject : ownRequest;

    // The settings and headers an object refuses were never fatal; a refused address or a failed
    // send is what the caller hears about.
    if (args.timeoutSeconds != -1) {
        // With -1 the object keeps its own time-outs; otherwise one value serves all four phases.
        const int t = TimeoutMilliseconds(args.timeoutSeconds);
        (void)request.SetTimeouts(t, t, t, t);
    }
    if (!args.proxy.empty()) {
        (void)request.SetProxy(ProxySetting::Named, args.proxy);
        if (!args.proxyUser.empty()) {
            // 1, the default, stores proxy credentials and 0 stores server credentials; any other
            // flag stores none.
            const int flag = args.proxyCredentialFlag.value_or(1);
            if (flag == 0 || flag == 1) {
                (void)request.SetProxyCredentials(
                    args.proxyUser, args.proxyPassword,
                    flag == 1 ? CredentialsFor::Proxy : CredentialsFor::Server);
            }
        }
    } else if (args.proxyFromEnvironment) {
        (void)request.SetProxy(ProxySetting::System);
    }
    RequestResult outcome = request.Open(kMethods[method], url);
    if (args.refuseRedirects) request.SetOption(RequestOption::EnableRedirects, 0);
    // The object takes this write but keeps verifying certificates (see RequestObject.h).
    request.SetOption(RequestOption::SslErrorIgnoreFlags, 0x3300);

    // Default headers, each added when its exact-case name is missing from the block so far.
    if (requestHeaders.empty()) requestHeaders = "Accept: */*";
    // A result below 1 means the name is absent. Each missing default is appended after "\r\n",
    // and the completed block reaches the caller through requestHeaders.
    if (TextFind(requestHeaders, "Accept:") < 1) {
        requestHeaders = TextConcat({requestHeaders, "\r\nAccept: */*"});
    }
    if (TextFind(requestHeaders, "Referer:") < 1) {
        requestHeaders = TextConcat({requestHeaders, "\r\nReferer: ", url});
    }
    if (TextFind(requestHeaders, "Accept-Language:") < 1) {
        requestHeaders = TextConcat({requestHeaders, "\r\nAccept-Language: zh-cn"});
    }
    if (TextFind(requestHeaders, "User-Agent:") < 1) {
        requestHeaders = TextConcat(
            {requestHeaders, "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)"});
    }
    if (TextFind(requestHeaders, "Content-Type:") < 1) {
        requestHeaders =
            TextConcat({requestHeaders, "\r\nContent-Type: application/x-www-form-urlencoded"});
    }

    if (!cookies.empty()) (void)request.SetRequestHeader("Cookie", cookies);
    const auto setHeader = [&](std::string_view line) {
        (void)request.SetRequestHeader(HeaderLineName(line), HeaderLineValue(line));
    };
    // A block without "\r\n" is one line; otherwise the empty pieces left by leading or doubled
    // breaks are skipped.
    if (TextFind(requestHeaders, "\r\n") < 1) {
        setHeader(requestHeaders);
    } else {
        for (const Text& line : TextSplit(requestHeaders, "\r\n")) {
            if (!line.empty()) setHeader(line);
        }
    }

    // The limits bound this call only: the object may be the caller's, and the hook may hold
    // references into the caller's frame.
    struct CallLimits {
        RequestObject& request;
        ~CallLimits() { request.SetTransferLimits({}); }
    } callLimits{request};
    // callLimits' destructor clears these on every exit, including a thrown bad_alloc.
    request.SetTransferLimits(args.limits);
    const RequestResult sent = !args.bodyBytes.empty()
                                   ? request.Send(std::span<const std::uint8_t>(args.bodyBytes))
                                   : request.Send(std::string_view(args.bodyText));
    // Send runs even after a failed Open, which the object then refuses. Open's error stays the
    // one reported, because sent only replaces a successful outcome.
    if (outcome.ok()) outcome = sent;

    ByteBuffer body = request.ResponseBody();
    auto headers = request.GetAllResponseHeaders();
    // Rewriting "Set-Cookie" case-insensitively to itself turns any casing, such as "set-cookie",
    // into this exact form, so the exact-case searches below find every cookie line.
    responseHeaders = TextReplace(headers.ok() ? headers.value() : Text(), "Set-Cookie",
                                  "Set-Cookie", std::nullopt, std::nullopt,
                                  /*caseSensitive=*/false);
    status = request.Status();

    receivedCookies.clear();
    for (const Text& line : TextSplit(responseHeaders, "\r\n")) {
        if (TextFind(line, "Set-Cookie") < 1) continue;
        // For example, "Set-Cookie: a=1; Path=/" and "Set-Cookie: b=2" give "a=1; b=2; ", and the
        // trailing "; " is cut after the loop.
        const Text value = TextFind(line, ";") > 0 ? TextBetween(line, "Set-Cookie:", ";")
                                                   : TextReplace(line, "Set-Cookie:", "",
                                                                 std::nullopt, std::nullopt, false);
        // Appended in place: rebuilding the whole text per line is quadratic in the cookie count.
        receivedCookies += TextTrim(value);
        receivedCookies += "; ";
    }
    receivedCookies = TextLeft(receivedCookies, TextLength(receivedCookies) - 2);
    // This runs before the error check, so the kept list is merged on failure too.
    MergeCookies(cookies, receivedCookies);
    if (!outcome.ok()) return std::move(outcome).error();
    return body;
}

}  // namespace

Result<ByteBuffer, http::Error> TryFetchWithRequestObject(std::string_view url,
                                                          const FetchWithRequestObjectArgs& args) {
    try {
        return Fetch(url, args);
    } catch (const std::bad_alloc&) {
        // An answer too large for the memory left is a failed request, not the end of the tool.
        if (args.status != nullptr) *args.status = 0;
        // status reads 0, as it does for any failed request; only bad_alloc is caught here.
        return http::Error{http::ErrorCode::BodyTooLarge, "the answer does not fit in memory"};
    }
}

ByteBuffer FetchWithRequestObject(std::string_view url, const FetchWithRequestObjectArgs& args) {
    auto fetched = TryFetchWithRequestObject(url, args);
    return fetched.ok() ? std::move(fetched).value() : ByteBuffer();
}

}  // namespace qubrelo
