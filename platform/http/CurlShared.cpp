/*
 * Turns libcurl's results into the program's ErrorCode values and their short names, and holds
 * small helpers the transfer code shares. ErrorFromCurl is the first step for a finished transfer:
 * CurlHandle::ResultError takes its Error and may narrow ConnectFailed or ReceiveFailed to a proxy
 * code. WorthRetrying then tells whether that code is one another attempt may cure.
 * ParseStatusCode reads a response's status line for CurlHandle::CheckRedirect, and
 * EncodeObjectName builds the path part of an address from a UTF-16 object name.
 */
#include "platform/http/detail/CurlShared.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

#include "platform/http/HttpTransport.h"
#include "text/CodePage.h"

namespace qubrelo::http {

// A short text for each code, as messages show it; the return after the switch serves a value that
// no enumerator names.
std::string_view ErrorCodeName(ErrorCode code) {
    switch (code) {
        case ErrorCode::None:
            return "no error";
        case ErrorCode::InvalidArgument:
            return "invalid argument";
        case ErrorCode::InvalidUrl:
            return "invalid address";
        case ErrorCode::WrongState:
            return "operation out of order";
        case ErrorCode::ResolveFailed:
            return "host not found";
        case ErrorCode::ConnectFailed:
            return "connection failed";
        case ErrorCode::TlsFailed:
            return "TLS failure";
        case ErrorCode::Timeout:
            return "timed out";
        case ErrorCode::SendFailed:
            return "send failed";
        case ErrorCode::ReceiveFailed:
            return "receive failed";
        case ErrorCode::BodyIncomplete:
            return "body incomplete";
        case ErrorCode::TooManyRedirects:
            return "too many redirects";
        case ErrorCode::RedirectRefused:
            return "redirect refused";
        case ErrorCode::RedirectTargetRefused:
            return "redirect target refused";
        case ErrorCode::BodyTooLarge:
            return "body too large";
        case ErrorCode::Aborted:
            return "stopped";
        case ErrorCode::FileFailed:
            return "file error";
        case ErrorCode::BadStatus:
            return "bad status";
        case ErrorCode::EmptyBody:
            return "empty body";
        case ErrorCode::ProxyResolveFailed:
            return "proxy not found";
        case ErrorCode::ProxyConnectFailed:
            return "proxy connection failed";
        case ErrorCode::ProxyAuthRequired:
            return "proxy asks for a password";
        case ErrorCode::Internal:
            return "internal error";
    }
    return "unknown error";
}

// True only for the six failures of connecting, timing or moving data, which a later attempt may
// not meet; every other code gives false.
bool WorthRetrying(ErrorCode code) {
    switch (code) {
        case ErrorCode::ConnectFailed:
        case ErrorCode::ProxyConnectFailed:
        case ErrorCode::Timeout:
        case ErrorCode::SendFailed:
        case ErrorCode::ReceiveFailed:
        case ErrorCode::BodyIncomplete:
            return true;
        default:
            return false;
    }
}

namespace detail {

Error ErrorFromCurl(int curlCode, const char* errorBuffer) {
    const auto code = static_cast<CURLcode>(curlCode);
    // libcurl's detailed text from the error buffer when the transfer wrote one, else its generic
    // text for the code; the buffer must be null or terminated.
    std::string message = (errorBuffer != nullptr && errorBuffer[0] != '\0')
                              ? std::string(errorBuffer)
                              : std::string(curl_easy_strerror(code));
    // A code the switch does not name stays Internal, still carrying libcurl's message.
    ErrorCode ours = ErrorCode::Internal;
    switch (code) {
        // Success gives the empty Error, whatever the buffer holds.
        case CURLE_OK:
            return {};
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            ours = ErrorCode::InvalidUrl;
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            ours = ErrorCode::ResolveFailed;
            break;
        case CURLE_COULDNT_RESOLVE_PROXY:
            ours = ErrorCode::ProxyResolveFailed;
            break;
        // libcurl also reports a refused proxy this way; ResultError tells the two apart by the
        // peer its message names.
        case CURLE_COULDNT_CONNECT:
            ours = ErrorCode::ConnectFailed;
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            ours = ErrorCode::TlsFailed;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            ours = ErrorCode::Timeout;
            break;
        case CURLE_SEND_ERROR:
            ours = ErrorCode::SendFailed;
            break;
        case CURLE_PARTIAL_FILE:
            ours = ErrorCode::BodyIncomplete;
            break;
        // ResultError turns this into ProxyAuthRequired when the proxy answered CONNECT with 407.
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
            ours = ErrorCode::ReceiveFailed;
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            ours = ErrorCode::TooManyRedirects;
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            ours = ErrorCode::Aborted;
            break;
        case CURLE_FILESIZE_EXCEEDED:
            ours = ErrorCode::BodyTooLarge;
            break;
        case CURLE_WRITE_ERROR:
            ours = ErrorCode::FileFailed;
            break;
        default:
            break;
    }
    return {ours, std::move(message)};
}

int ParseStatusCode(std::string_view statusLine) {
    // "HTTP/1.1 200 OK"
    const auto space = statusLine.find(' ');
    // A line without a space yields 0, which CheckRedirect does not take for a redirect.
    if (space == std::string_view::npos) return 0;
    int code = 0;
    std::size_t i = space + 1;
    // At most three digits after the first space: "HTTP/1.1 302 Found" gives 302 and "HTTP/2 404"
    // gives 404; a line ending early gives the digits read, so "HTTP/1.1 30" gives 30, and a
    // non-digit among them gives 0.
    for (int digits = 0; digits < 3 && i < statusLine.size(); ++digits, ++i) {
        if (statusLine[i] < '0' || statusLine[i] > '9') return 0;
        code = code * 10 + (statusLine[i] - '0');
    }
    return code;
}

std::string EncodeObjectName(std::u16string_view objectName) {
    std::string out = PercentEncode(Utf16ToUtf8(objectName), KeepInAddress::Printable);
    // The result always begins with "/", so an empty name gives "/".
    if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
    return out;
}

// Reported as Internal, so a caller handles an injected failure like any other internal one.
Error InjectedFault() { return {ErrorCode::Internal, "failure injected by a test"}; }

}  // namespace detail

}  // namespace qubrelo::http
