#pragma once

// Test seams of a transfer, carried by its options (TransferLimits::testHooks,
// DownloadOptions::testHooks, HttpSession::Open); none in production. The test owns them, and
// they must outlive the transfers that name them.

#include <cstddef>
#include <optional>
#include <set>
#include <string>

namespace qubrelo::http {

// The operations of the transport (HttpTransport.h) a test can make fail.
enum class TransportOperation {
    OpenSession,
    Connect,
    OpenRequest,
    SetTimeouts,
    SetServerCredentials,
    SetProxyCredentials,
    SetCookieHandling,
    SetFollowRedirects,
    SetRedirectPolicy,
    AddHeaders,
    Send,
    ReceiveResponse,
    Read,
    QueryRawHeaders,
};

struct TestHooks {
    // These operations fail with an Internal error, so that callers' failure paths can be
    // exercised.
    std::set<TransportOperation> failing{};
    // When not empty, TLS transfers (of the transport, HttpDownload and HttpReadWhole) trust only
    // the certificates in this PEM file instead of the system's store; verification itself stays
    // on. Lets tests prove that a self-signed server is refused by default and accepted when its
    // certificate is trusted.
    std::string trustedCertificates{};
    // AppendToBody (LargeBuffer.h) refuses to make a body longer than this, as if the memory had
    // run out.
    std::optional<std::size_t> bodyLimit{};
};

// Whether hooks (none: no) make operation fail.
inline bool Fails(const TestHooks* hooks, TransportOperation operation) {
    return hooks != nullptr && hooks->failing.contains(operation);
}

}  // namespace qubrelo::http
