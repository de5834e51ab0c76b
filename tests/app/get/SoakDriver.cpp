// qubrelo-get as the soak runs it: the command's own reading of its command line and its run,
// with the waits a misbehaving server costs shortened, so that hundreds of stalls and retries take
// seconds instead of the minutes the real bounds give them. Nothing else differs.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "app/core/AppConfig.h"
#include "app/get/GetLink.h"
#include "app/get/GetOptions.h"
#include "app/get/GetRun.h"
#include "app/get/LinkInput.h"
#include "platform/http/HttpGlobal.h"

namespace {

using namespace std::chrono_literals;

// A stalled lookup or save ends after this (30 s and 60 s in the command); the soak's slow
// answers keep well inside it.
constexpr std::chrono::milliseconds kStallLimit = 2000ms;
// The retries wait this fraction of the command's back-off (1 s, 2 s, 4 s).
constexpr int kBackOffDivisor = 20;

int Usage(const std::string& message) {
    std::fprintf(stderr, "qubrelo-get：%s\n", message.c_str());
    return 2;
}

int Run(int argc, char* argv[]) {
    using namespace qubrelo::get;
    // As the command: a closed output pipe fails writes instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const auto parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok()) return Usage(parsed.error().message);
    GetOptions options = parsed->options;
    const auto shortWait = [](std::chrono::milliseconds wait) {
        // A short wait; the link looks at its stop flag as soon as it ends.
        return WaitUnlessStopped(wait / kBackOffDivisor, nullptr);
    };
    options.lookupRetryWait = shortWait;
    options.saveRetryWait = shortWait;
    auto config = RunConfig(options);
    if (!config.ok()) return Usage(config.error().message);
    qubrelo::AppConfig& run = *config;
    run.bounds.lookupDeadline = kStallLimit;
    run.bounds.saveLowSpeed.time = kStallLimit;
    auto input = LinkInput::Open(options.sources);
    if (!input.ok()) return Usage(input.error().message);
    const qubrelo::http::HttpGlobalInit http;
    return RunLinks(options, run, *input);
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qubrelo-get：%s\n", error.what());
        return 1;
    }
}
