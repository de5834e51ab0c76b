#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>

#include "tests/get/CommandRun.h"
#include "tests/http/TestServer.h"

namespace qubrelo::testing {
namespace {

struct SignalCase {
    const char* name;
    int signal;
    int exitCode;
};

class StopSignal : public ::testing::TestWithParam<SignalCase> {};

// Each stopping signal ends a run as Ctrl-C does: the running save stops and leaves nothing, no
// other link starts, every link is reported, and the status is 128 plus the signal's number.
TEST_P(StopSignal, StopsTheSaveAndEndsWith128PlusTheSignal) {
    TestHttpServer site([](const RecordedRequest& request) {
        if (request.target.starts_with("/sound/getsound?soundid=")) {
            const std::string id = request.target.substr(request.target.find('=') + 1);
            return Reply::Http(
                200, "OK", R"({"code":0,"info":{"sound":{"soundurl_64":")" + id + R"(.mp3"}}})");
        }
        // The first bytes of a file whose rest never comes.
        return Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n")
            .Then(std::string(100000, 'x'))
            .ThenStall();
    });
    const auto fileRequests = [&site] {
        std::size_t count = 0;
        for (const RecordedRequest& request : site.Requests()) {
            count += request.target.ends_with(".mp3") ? 1 : 0;
        }
        return count;
    };
    const TemporaryDirectory directory;
    const CommandResult result = RunCommand(
        {.argv = {QUBRELO_GET_PATH, "--api-host", site.HostPort(), "--static-host", site.HostPort(),
                  "--json", "-j", "1", "-d", directory.path().string(), "1", "2"},
         .interruptWhen = [&](const CommandResult&) { return fileRequests() == 1; },
         .interruptSignal = GetParam().signal});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err;
    EXPECT_EQ(fileRequests(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
    // One line a link, both interrupted: the running one and the one never started.
    std::size_t interrupted = 0;
    for (std::size_t at = result.out.find("\"已中断\""); at != std::string::npos;
         at = result.out.find("\"已中断\"", at + 1)) {
        ++interrupted;
    }
    EXPECT_EQ(interrupted, 2u) << result.out;
    // And last the summary, which counts them.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3) << result.out;
    const std::size_t lastLine = result.out.rfind('\n', result.out.size() - 2) + 1;
    EXPECT_TRUE(result.out.substr(lastLine).starts_with(
        R"({"summary":{"links":2,"saved":0,"skipped":0,"skips":{},"failed":0,"failures":{},)"
        R"("interrupted":2,"bytes":0,)"))
        << result.out;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT, 130},
                                           SignalCase{"SIGHUP", SIGHUP, 129},
                                           SignalCase{"SIGTERM", SIGTERM, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qubrelo::testing
