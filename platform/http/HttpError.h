#pragma once

// Errors of the HTTP layer, as values: an enum of our own plus the transport's message.

#include <string>
#include <string_view>

#include "text/Result.h"

namespace qubrelo::http {

enum class ErrorCode {
    None = 0,
    InvalidArgument,  // a call made with a value it cannot use (empty host, bad header line, ...)
    InvalidUrl,       // the address cannot be split or has an unsupported scheme
    WrongState,       // an operation called out of order (read before receive, ...)
    ResolveFailed,    // the host name could not be resolved
    ConnectFailed,    // the connection to the host was refused or could not be made
    TlsFailed,        // the TLS handshake failed or the certificate was not trusted
    Timeout,          // a phase took longer than its time-out
    SendFailed,       // the request could not be sent
    ReceiveFailed,    // no (complete) response arrived
    BodyIncomplete,   // the body ended before its announced length, or broken chunked framing
    TooManyRedirects,
    RedirectRefused,        // a redirect to another scheme than http(s), or from https to http
    RedirectTargetRefused,  // a redirect to an address the caller's redirect policy refuses
    BodyTooLarge,           // the body is longer than the transfer may take
    Aborted,                // the transfer's stop flag was set
    FileFailed,             // a local file could not be created, written or renamed
    BadStatus,              // the server answered, but not with a 2xx status (downloads to a file)
    EmptyBody,              // the server answered 2xx with no body (downloads to a file)
    // The proxy, not the host, was at fault: its name could not be resolved, a connection to it
    // was refused or could not be made, or it asks for a password it was not given (407).
    ProxyResolveFailed,
    ProxyConnectFailed,
    ProxyAuthRequired,
    Internal,  // anything else the transport reported
};

struct Error {
    ErrorCode code = ErrorCode::None;
    std::string message;

    // No conversion to bool: a check says what it means, `if (!error.ok())`.
    bool ok() const { return code == ErrorCode::None; }
};

// A value, or the error that kept it from being made.
template <typename T>
using Result = qubrelo::Result<T, Error>;

// Whether a transfer that failed with code may succeed when tried again: a refused or cut
// connection (to the host or the proxy), a time-out. The lookup and the save retry these alike.
bool WorthRetrying(ErrorCode code);

// A short English name of the code ("timeout", "connect failed", ...), for messages.
std::string_view ErrorCodeName(ErrorCode code);

}  // namespace qubrelo::http
