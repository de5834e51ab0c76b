#pragma once

// TLS for the test server's connections, over OpenSSL on Linux (posix/ServerTls.cpp, which also
// makes the certificates: MakeSelfSignedCertificate). The Windows cross-build has no OpenSSL:
// there the peers serve plain HTTP only, and asking for TLS throws (win32/ServerTls.cpp).

#include <cstddef>
#include <memory>

#include "tests/platform/http/Loopback.h"
#include "tests/platform/http/TestServer.h"

namespace qubrelo::testing {

// One connection after its handshake.
class TlsConnection {
  public:
    virtual ~TlsConnection() = default;
    // True when decrypted bytes wait to be received.
    virtual bool Pending() = 0;
    // >0 bytes received, 0 closed by the peer, -1 an error.
    virtual long Receive(char* buffer, std::size_t size) = 0;
    // Bytes sent (>0) or -1.
    virtual long Send(const char* bytes, std::size_t size) = 0;
    // Says the connection ends (close_notify).
    virtual void Shutdown() = 0;
};

class ServerTls {
  public:
    virtual ~ServerTls() = default;
    // The handshake over an accepted socket, which must outlive the connection; null when it
    // failed (a client refusing the certificate aborts it) or took over 10 s.
    virtual std::unique_ptr<TlsConnection> Accept(const loopback::Socket& socket) = 0;
};

// A server context with this certificate; throws std::runtime_error when it cannot be made.
std::unique_ptr<ServerTls> MakeServerTls(const Certificate& certificate);

}  // namespace qubrelo::testing
