// The test peers on Windows: temporary directories and the environment. The real servers the
// Linux tests start as children (tinyproxy, nginx) have no Windows build here, so those peers
// report that they did not start, and the tests that need them skip with that reason.

#include <stdlib.h>
#include <windows.h>

#include <random>
#include <stdexcept>
#include <string>

#include "tests/platform/http/TestServer.h"

namespace qubrelo::testing {

TemporaryDirectory::TemporaryDirectory() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = base / ("qubrelo-test-" + std::to_string(::GetCurrentProcessId()) +
                                       "-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary directory could be made");
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Nothing is started: see the top of this file.
ChildProcess::ChildProcess(const std::vector<std::string>&) {}
ChildProcess::~ChildProcess() = default;
int ChildProcess::Wait() { return -1; }

LoopbackNginx::LoopbackNginx(const std::filesystem::path&, std::chrono::seconds, std::string_view,
                             std::string_view) {}
std::string LoopbackNginx::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

TinyProxy::TinyProxy(std::optional<std::pair<std::string, std::string>>) {}
TinyProxy::~TinyProxy() = default;
std::string TinyProxy::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
std::string TinyProxy::Log() const { return {}; }
bool ProxyPeersAvailable() { return false; }

void SetTestEnvironment(const char* name, const std::string& value) {
    ::_putenv_s(name, value.c_str());
}

void ClearTestEnvironment(const char* name) { ::_putenv_s(name, ""); }

}  // namespace qubrelo::testing
