#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/get/CommandRun.h"
#include "tests/platform/http/SiteStandIn.h"
#include "tests/platform/http/TestServer.h"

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
    SiteStandIn site;
    for (const std::string id : {"1", "2"}) site.SetSound(id, {{"soundurl_64", id + ".mp3"}});
    // The first bytes of a file whose rest never comes.
    site.SetHandler([](const RecordedRequest&) {
        return Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n")
            .Then(std::string(100000, 'x'))
            .ThenStall();
    });
    const TemporaryDirectory directory;
    std::vector<std::string> argv{QUBRELO_GET_PATH};
    for (std::string& arg :
         site.Args({"--json", "-j", "1", "-d", directory.path().string(), "1", "2"})) {
        argv.push_back(std::move(arg));
    }
    const CommandResult result =
        RunCommand({.argv = argv,
                    .interruptWhen = [&](const CommandResult&) { return site.FileRequests() == 1; },
                    .interruptSignal = GetParam().signal});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err;
    EXPECT_EQ(site.FileRequests(), 1u);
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
