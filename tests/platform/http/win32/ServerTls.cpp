// The Windows cross-build of the test peers has no TLS library (Debian ships no OpenSSL for
// mingw): a test that asks for a TLS peer fails with this reason rather than running without one.

#include "tests/platform/http/ServerTls.h"

#include <stdexcept>

namespace qubrelo::testing {
namespace {

constexpr const char* kNoTls =
    "no TLS test peer in the Windows build: the cross-build has no OpenSSL";

}  // namespace

std::unique_ptr<ServerTls> MakeServerTls(const Certificate&) { throw std::runtime_error(kNoTls); }

Certificate MakeSelfSignedCertificate(const std::filesystem::path&) {
    throw std::runtime_error(kNoTls);
}

bool TlsPeersAvailable() { return false; }

}  // namespace qubrelo::testing
