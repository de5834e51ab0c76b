#pragma once

// The page fetch: one complete HTTP request over the transport of platform/http, with a fixed
// set of default request headers, cookie collection and merging, redirect target, a numbered
// status text for every failure ("700 ..." to "713 ...") and decoding of pages that declare
// their character set in a meta tag.
//
// Arguments. url is required; everything else travels in FetchPageArgs, whose defaults are the
// values an omitted argument takes. Out-arguments are pointers: a null pointer is an omitted
// argument (the value goes to a throw-away variable), a non-null one is written only at the
// moment the fetch reaches it, so on a failure the caller's earlier value stays. cookies is an
// in/out pointer too, and there null means "absent", which differs from a pointer to an empty
// text: only a present list is sent, keeps the transport's cookie handling on and is merged
// with the cookies the response sets.
//
// Runs on any thread, blocks it until the body is read or a failure ends the call; the stop
// flag in args.limits (platform/http/Cancellation.h) ends a transfer early (as a failure of the
// stage it was in).

#include <functional>
#include <memory>
#include <string_view>

#include "platform/http/ConnectionCache.h"
#include "platform/http/HttpError.h"
#include "platform/http/RedirectPolicy.h"
#include "platform/http/TransferLimits.h"
#include "text/Text.h"

namespace qubrelo {

struct FetchPageArgs {
    int method = 0;                   // 0 GET, 1 POST, 2 HEAD, 3 PUT, anything else GET
    Text bodyText;                    // request body, sent as its bytes
    Text* cookies = nullptr;          // in/out; null = absent (not the same as empty)
    Text* receivedCookies = nullptr;  // out, appended to: cookies the response set
    Text requestHeaders;              // extra header lines separated by "\r\n"
    Text* responseHeaders = nullptr;  // out: status line and header lines, "\r\n" each
    bool refuseRedirects = false;
    // Redirects are followed only where it allows (every one when empty); a refused one fails
    // the fetch as no response ("712 ...") without asking the target anything.
    http::RedirectPolicy redirectPolicy;
    Text userName;  // server credentials (Basic), used when both are non-empty
    Text password;
    Text proxy;  // "host:port" or a proxy URL; empty for a direct connection
    Text proxyUser;
    Text proxyPassword;
    bool proxyFromEnvironment = false;  // with no proxy: the proxy variables as curl reads them
    // Idle connections to reuse and to leave this fetch's connection in (a run's cache); none:
    // a connection of its own, closed when the fetch ends.
    std::shared_ptr<http::ConnectionCache> connections;
    // The whole fetch's deadline, body cap and stop flag, and its hook while it waits; none by
    // default.
    http::TransferLimits limits;
    int timeoutSeconds = 0;              // per network phase; below 1 means 30 seconds
    Text* location = nullptr;            // out: target of a "Location: " response header
    Text* statusText = nullptr;          // out: "200 OK", or the status text of a failure
    ByteBuffer* responseBody = nullptr;  // out: the body exactly as received
    // For callers that tell failures apart: the final response's status (written with
    // statusText once the headers are read), and the transport's error when sending, receiving
    // or reading the body failed (a refused or reset connection, a time-out, a cut body).
    int* statusCode = nullptr;
    http::Error* transportError = nullptr;
    // Handles the calling thread's pending window events, at each stage of the fetch, so a window
    // that fetches on its own thread stays responsive. None: the thread has no window whose
    // events could wait (a worker, the command), and the fetch needs no event loop at all.
    std::function<void()> handleEvents;
};

// Returns the page text (decoded from the declared character set when there is one); empty on
// every failure.
Text FetchPage(std::string_view url, const FetchPageArgs& args = {});

// The status texts the fetch writes on failure, as code-page-936 text.
namespace fetch_status {
Text PlatformUnsupported();      // 700
Text BadUrl();                   // 701
Text SessionFailed();            // 702
Text ConnectionFailed();         // 703
Text RequestFailed();            // 704
Text TimeoutsFailed();           // 705
Text ServerCredentialsFailed();  // 706, ours: the server credentials could not be set
Text ProxyCredentialsFailed();   // 707
Text CookieOptionFailed();       // 708
Text RedirectOptionFailed();     // 709
Text HeadersFailed();            // 710
Text SendFailed();               // 711
Text NoResponse();               // 712
Text ReadFailed();               // 713
}  // namespace fetch_status

}  // namespace qubrelo
