// A link is reported saved only once its file and its name are on the disk: the run's saves go
// through the writer's fault seam (FaultDriver.cpp), and a flush before the name that fails must
// fail its link, with the reason, and leave nothing in the folder, however many links are being
// flushed and placed while others are still arriving.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/files/AtomicFile.h"
#include "tests/app/get/CommandRun.h"
#include "tests/app/get/SavedRun.h"
#include "tests/platform/http/TestServer.h"

namespace qubrelo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// More links than jobs, so flushes and placements overlap the transfers of later links.
constexpr std::size_t kLinks = 12;
constexpr std::string_view kQuery = "/sound/getsound?soundid=";

std::uint64_t IdOf(std::size_t link) { return 7000 + link; }
// Large enough that the writer hands some of each file to the disk while it arrives.
std::uint64_t SizeOf(std::uint64_t id) { return 600 * 1024 + (id * 7919) % 4000; }

// Every sound offers its 64 kbit/s file.
class Site {
  public:
    Site()
        : server_([](const RecordedRequest& request) {
              const std::string_view target = request.target;
              if (target.starts_with(kQuery)) {
                  const std::string id(target.substr(kQuery.size()));
                  return Reply::Http(
                      200, "OK",
                      json{{"code", 0},
                           {"info", {{"sound", {{"soundurl_64", "64/" + id + ".mp3"}}}}}}
                          .dump(),
                      {{"Connection", "keep-alive"}});
              }
              if (target.starts_with("/64/") && target.ends_with(".mp3")) {
                  const std::uint64_t id = std::stoull(std::string(target.substr(4)));
                  Reply reply = Reply::Http(200, "OK", {},
                                            {{"Content-Length", std::to_string(SizeOf(id))},
                                             {"Connection", "keep-alive"}});
                  reply.ThenGenerated(BodyOffsetOf(id), SizeOf(id));
                  return reply;
              }
              return Reply::Http(404, "Not Found", "missing");
          }) {}

    std::vector<std::string> HostArgs() const {
        return {"--api-host", server_.HostPort(), "--static-host", server_.HostPort()};
    }

  private:
    TestHttpServer server_;
};

struct DurableCase {
    const char* name;
    unsigned faults;  // files::FileFault bits
    bool flushFails;
};

const DurableCase kCases[] = {
    {"unnamed files, flushes succeed", 0, false},
    {"unnamed files, every flush before the name fails", files::kFaultFlush, true},
    {"partial files, flushes succeed", files::kFaultTmpFile, false},
    {"partial files, every flush before the name fails", files::kFaultTmpFile | files::kFaultFlush,
     true},
};

TEST(DurableSaves, NoLinkIsReportedBeforeItsFlushAndItsNameReturned) {
    const Site site;
    for (const DurableCase& c : kCases) {
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string(c.name) + ", -j " + jobs);
            const TemporaryDirectory saves;
            std::vector<std::string> argv = {QUBRELO_GET_FAULT_DRIVER, std::to_string(c.faults)};
            for (const std::string& arg : site.HostArgs()) argv.push_back(arg);
            for (const std::string arg : {"--json", "-j", jobs, "-o", "{id}.{ext}", "-d"}) {
                argv.push_back(arg);
            }
            argv.push_back(saves.path().string());
            std::vector<std::string> links;
            for (std::size_t i = 0; i < kLinks; ++i) {
                links.push_back(std::to_string(IdOf(i)));
                argv.push_back(links.back());
            }
            CommandRun run;
            run.argv = argv;
            const CommandResult result = RunCommand(run);
            ASSERT_TRUE(result.exited) << result.err;
            EXPECT_EQ(result.exitCode, c.flushFails ? 1 : 0) << result.err;

            std::vector<json> lines = JsonLinesOf(result.out);
            const json summary = TakeSummary(lines);
            ASSERT_EQ(lines.size(), kLinks) << result.out << result.err;
            std::set<std::string> names;
            for (std::size_t i = 0; i < kLinks; ++i) {
                const std::uint64_t id = IdOf(i);
                const fs::path saved = saves.path() / (std::to_string(id) + ".MP3");
                if (c.flushFails) {
                    EXPECT_EQ(lines[i],
                              json({{"link", links[i]}, {"id", links[i]}, {"error", "无法写入"}}))
                        << "line " << i;
                    continue;
                }
                EXPECT_EQ(lines[i], json({{"link", links[i]},
                                          {"id", links[i]},
                                          {"saved", saved.string()},
                                          {"bytes", SizeOf(id)}}))
                    << "line " << i;
                EXPECT_TRUE(HoldsGeneratedFrom(saved, BodyOffsetOf(id), SizeOf(id)));
                names.insert(saved.filename().string());
            }
            // A failed flush leaves no file under the name and no partial file beside it.
            EXPECT_EQ(EntriesOf(saves.path()), names);
            EXPECT_EQ(summary["saved"], c.flushFails ? 0u : kLinks);
        }
    }
}

}  // namespace
}  // namespace qubrelo::testing
