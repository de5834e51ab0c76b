// Batches longer than the links qubrelo-get holds ahead, where one link answers seconds after the
// others: the run must read on once that link ends, print every link in input order and exit.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/app/get/CommandRun.h"
#include "tests/app/get/SavedRun.h"
#include "tests/platform/http/SiteStandIn.h"
#include "tests/platform/http/TestServer.h"

namespace qubrelo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// More than three times the links a run holds ahead of the one it waits to print.
constexpr std::size_t kLinks = 200;
// Longer than the other links of the held window take together, even side by side with the
// other runs under a sanitizer: they all end and wait for this one.
constexpr std::chrono::seconds kLate{3};

enum class LatePart { Lookup, File };

struct LateCase {
    const char* name;
    LatePart part;
    std::size_t lateLink;  // its place in the input
};

const LateCase kCases[] = {
    {"first link's lookup late", LatePart::Lookup, 0},
    {"middle link's lookup late", LatePart::Lookup, kLinks / 2},
    {"last link's lookup late", LatePart::Lookup, kLinks - 1},
    {"first link's file late", LatePart::File, 0},
    {"middle link's file late", LatePart::File, kLinks / 2},
    {"last link's file late", LatePart::File, kLinks - 1},
};

// How the links reach the run, each way with another number of jobs.
enum class LinksFrom { Arguments, StandardInput, File };

struct RunShape {
    const char* name;
    std::vector<std::string> jobs;
    LinksFrom links;
};

const RunShape kShapes[] = {
    {"-j 1, links on standard input", {"-j", "1"}, LinksFrom::StandardInput},
    {"default jobs, links as arguments", {}, LinksFrom::Arguments},
    {"-j 16, links from a file", {"-j", "16"}, LinksFrom::File},
};

// The sounds of case c are 1000 * (c + 1) + their place in the input.
std::uint64_t IdOf(std::size_t caseIndex, std::size_t link) {
    return 1000 * (caseIndex + 1) + link;
}
std::uint64_t SizeOf(std::uint64_t id) { return 1 + (id * 7919) % 4000; }

// Bare ids and page links, alternately.
std::string LinkOf(std::uint64_t id, std::size_t link) {
    const std::string text = std::to_string(id);
    return link % 2 == 0 ? text : "https://www.site.example/sound/player?id=1#id=" + text;
}

// Every sound offers its 64 kbit/s file. The late ones send nothing until kLate has passed; the
// others keep their connection for the next request, as a real host does.
class LateSite {
  public:
    LateSite(std::set<std::uint64_t> lateLookups, std::set<std::uint64_t> lateFiles) {
        site_.SetHandler([lateLookups = std::move(lateLookups),
                          lateFiles = std::move(lateFiles)](const RecordedRequest& request) {
            const std::string_view target = request.target;
            if (SiteStandIn::IsLookup(request)) {
                const std::uint64_t id = std::stoull(SiteStandIn::LookupId(request));
                const std::string body =
                    json{{"code", 0},
                         {"info",
                          {{"sound", {{"soundurl_64", "64/" + std::to_string(id) + ".mp3"}}}}}}
                        .dump();
                if (lateLookups.contains(id)) {
                    Reply late = Reply::Raw({});
                    late.ThenPause(kLate).Then(
                        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
                    return late;
                }
                return Reply::Http(200, "OK", body, {{"Connection", "keep-alive"}});
            }
            if (target.starts_with("/64/") && target.ends_with(".mp3")) {
                const std::uint64_t id = std::stoull(std::string(target.substr(4)));
                const std::string length = std::to_string(SizeOf(id));
                Reply reply = Reply::Raw({});
                if (lateFiles.contains(id)) {
                    reply.ThenPause(kLate).Then("HTTP/1.1 200 OK\r\nContent-Length: " + length +
                                                "\r\nConnection: close\r\n\r\n");
                } else {
                    reply = Reply::Http(200, "OK", {},
                                        {{"Content-Length", length}, {"Connection", "keep-alive"}});
                }
                reply.ThenGenerated(BodyOffsetOf(id), SizeOf(id));
                return reply;
            }
            return Reply::Http(404, "Not Found", "missing");
        });
    }

    std::vector<std::string> HostArgs() const { return site_.Args(); }

  private:
    SiteStandIn site_;
};

struct Batch {
    std::string name;
    std::vector<std::uint64_t> ids;
    std::vector<std::string> links;
    std::unique_ptr<TemporaryDirectory> saves = std::make_unique<TemporaryDirectory>();
    std::unique_ptr<TemporaryDirectory> input = std::make_unique<TemporaryDirectory>();
    std::future<CommandResult> run;
};

// Every link has its line, in input order, naming its file with exactly its bytes; nothing else
// is in the folder, and the summary counts every link saved and their bytes.
void ExpectEverySaveInOrder(const Batch& batch, const CommandResult& result) {
    SCOPED_TRACE(batch.name);
    ASSERT_TRUE(result.exited) << "the run did not end: it printed "
                               << JsonLinesOf(result.out).size() << " of " << kLinks << " lines\n"
                               << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<json> lines = JsonLinesOf(result.out);
    json summary = TakeSummary(lines);
    ASSERT_EQ(lines.size(), kLinks) << result.err;
    std::set<std::string> names;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < kLinks; ++i) {
        const std::string id = std::to_string(batch.ids[i]);
        const fs::path saved = batch.saves->path() / (id + ".MP3");
        EXPECT_EQ(lines[i], json({{"link", batch.links[i]},
                                  {"id", id},
                                  {"saved", saved.string()},
                                  {"bytes", SizeOf(batch.ids[i])}}))
            << "line " << i;
        EXPECT_TRUE(HoldsGeneratedFrom(saved, BodyOffsetOf(batch.ids[i]), SizeOf(batch.ids[i])));
        names.insert(saved.filename().string());
        bytes += SizeOf(batch.ids[i]);
    }
    EXPECT_EQ(EntriesOf(batch.saves->path()), names);
    EXPECT_EQ(summary["links"], kLinks);
    EXPECT_EQ(summary["saved"], kLinks);
    EXPECT_EQ(summary["bytes"], bytes);
}

TEST(EveryBatchEnds, OneLateLinkHoldsNoRunForGood) {
    std::set<std::uint64_t> lateLookups;
    std::set<std::uint64_t> lateFiles;
    for (std::size_t c = 0; c < std::size(kCases); ++c) {
        const std::uint64_t late = IdOf(c, kCases[c].lateLink);
        (kCases[c].part == LatePart::Lookup ? lateLookups : lateFiles).insert(late);
    }
    const LateSite site(lateLookups, lateFiles);

    // Every case in every shape at once: the late answers overlap instead of adding up.
    std::vector<Batch> batches;
    for (std::size_t c = 0; c < std::size(kCases); ++c) {
        for (const RunShape& shape : kShapes) {
            Batch& batch = batches.emplace_back();
            batch.name = std::string(kCases[c].name) + ", " + shape.name;
            std::vector<std::string> argv = site.HostArgs();
            argv.insert(argv.begin(), QUBRELO_GET_PATH);
            argv.insert(argv.end(), shape.jobs.begin(), shape.jobs.end());
            for (const std::string& arg :
                 {std::string("--json"), std::string("-o"), std::string("{id}.{ext}"),
                  std::string("-d"), batch.saves->path().string()}) {
                argv.push_back(arg);
            }
            std::string lines;
            for (std::size_t i = 0; i < kLinks; ++i) {
                batch.ids.push_back(IdOf(c, i));
                batch.links.push_back(LinkOf(batch.ids.back(), i));
                lines += batch.links.back() + "\n";
            }
            CommandRun run;
            switch (shape.links) {
                case LinksFrom::Arguments:
                    argv.insert(argv.end(), batch.links.begin(), batch.links.end());
                    break;
                case LinksFrom::StandardInput:
                    argv.insert(argv.end(), {"-i", "-"});
                    run.input = lines;
                    break;
                case LinksFrom::File: {
                    const fs::path file = batch.input->path() / "links.txt";
                    std::ofstream(file, std::ios::binary) << lines;
                    argv.insert(argv.end(), {"-i", file.string()});
                    break;
                }
            }
            run.argv = std::move(argv);
            batch.run = std::async(std::launch::async, RunCommand, std::move(run));
        }
    }
    for (Batch& batch : batches) ExpectEverySaveInOrder(batch, batch.run.get());
}

}  // namespace
}  // namespace qubrelo::testing
