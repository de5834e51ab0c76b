#pragma once

#include <memory>

#include "platform/automation/Automation.h"

namespace qubrelo::http {
struct TransferLimits;
}  // namespace qubrelo::http

namespace qubrelo::automation {

// "WinHttp.WinHttpRequest.5.1": a synchronous HTTP request over platform/http.
//
// Methods: SetTimeouts(resolve, connect, send, receive) in ms; SetProxy(setting[, server]) with
// setting 2 for a named proxy ("host:port" or "http=host:port;https=host:port"), 0 for the
// system's settings (the proxy variables, as curl reads them) and 1 for a direct connection (also
// the state before any SetProxy); SetProxyCredentials(user, password, flag) and SetCredentials (the
// same) store credentials for the proxy when flag is 1 and for the server when it is 0;
// Open(method, url[, async]) starts a new request (its headers and the last response are
// dropped; time-outs, proxy, credentials and options stay); SetRequestHeader(name, value);
// Send([body]) with a text (sent as its code-page-936 bytes) or a byte array;
// GetAllResponseHeaders. Properties: ResponseBody (byte array), ResponseText, Status, StatusText,
// Option(index): 6 follows redirects (true by default), 4 holds the certificate-error flags. A
// write to option 4 is accepted but never turns certificate verification off: a server whose
// certificate does not verify fails the Send like an unreachable one.
//
// A Send that fails (no connection, time-out, TLS failure, broken body) returns false and leaves
// an empty response: no body, no headers, status 0. Not safe to share between threads.
std::shared_ptr<Component> MakeHttpRequestComponent();

// Bounds the request object's Sends from now on (platform/http/TransferLimits.h: a deadline, a
// body cap, a hook while waiting); a Send the limits end fails like a broken one. False, and
// nothing changed, when request holds no request object.
bool SetTransferLimits(const AutomationObject& request, const http::TransferLimits& limits);

}  // namespace qubrelo::automation
