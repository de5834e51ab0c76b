#pragma once

// The request-object fetch: one request through a request object (web/RequestObject.h), with its
// own default request headers and cookie collection.
//
// Arguments. url is required; the rest travel in FetchWithRequestObjectArgs, whose defaults are
// the values of omitted arguments. In/out and out arguments are pointers; a null pointer is an
// omitted argument, which behaves as a private empty variable the caller never sees. Two
// arguments tell omission apart from every value: proxyCredentialFlag (std::nullopt = omitted,
// which means 1) and requestObject (null = omitted: a new request object is made for the call;
// otherwise the caller's object is used and keeps this request's settings and response).
//
// Blocks the calling thread until the response has arrived or a time-out passed. A request that
// fails (an address the object refuses, no connection, a time-out, a broken body) writes an
// empty body, empty headers and status 0, and TryFetchWithRequestObject also says why.

#include <optional>
#include <string_view>

#include "platform/http/HttpError.h"
#include "platform/http/TransferLimits.h"
#include "text/Result.h"
#include "text/Text.h"
#include "web/RequestObject.h"

namespace qubrelo {

struct FetchWithRequestObjectArgs {
    int method = 0;  // 0 GET, 1 POST, 2 HEAD; anything else GET
    Text bodyText;
    Text* cookies = nullptr;          // in/out: the kept cookie list, merged with the response's
    Text* receivedCookies = nullptr;  // out: the cookies the response set
    Text* requestHeaders = nullptr;   // in/out: completed with the defaults
    Text* responseHeaders = nullptr;  // out
    int* status = nullptr;            // out
    bool refuseRedirects = false;
    ByteBuffer bodyBytes;  // sent instead of bodyText when not empty
    Text proxy;
    bool proxyFromEnvironment = false;  // with no proxy: the proxy variables as curl reads them
    int timeoutSeconds = 0;             // -1 leaves the object's time-outs; below 1 otherwise 15 s
    Text proxyUser;
    Text proxyPassword;
    std::optional<int> proxyCredentialFlag;  // 1 proxy, 0 server; omitted means 1
    RequestObject* requestObject = nullptr;
    // The request's deadline, body cap and stop flag, and its hook while it waits; none by
    // default.
    http::TransferLimits limits;
};

// The body, or the error of the object's Open or Send that kept the request from being answered
// (an answer with any status is a body).
Result<ByteBuffer, http::Error> TryFetchWithRequestObject(
    std::string_view url, const FetchWithRequestObjectArgs& args = {});
// The body, empty when the request failed: for callers that tell a failure by the status 0.
ByteBuffer FetchWithRequestObject(std::string_view url,
                                  const FetchWithRequestObjectArgs& args = {});

// The part of a header line before its first ":", trimmed; empty without a ":".
Text HeaderLineName(std::string_view line);
// The part of a header line after its first ":", trimmed; empty without a ":".
Text HeaderLineValue(std::string_view line);

}  // namespace qubrelo
