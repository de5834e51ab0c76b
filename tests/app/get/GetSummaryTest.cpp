// qubrelo-get's closing summary against a known run: saves of known sizes, a link skipped by -n,
// failures of five reasons in different numbers, links stopped by Ctrl-C or by a standard output
// that failed. The counts, the reasons and the bytes are pinned; the time and the speed, which no
// run can know beforehand, are held between what the site made the run wait and what the test
// measured around it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/get/CommandRun.h"
#include "tests/platform/http/SiteStandIn.h"
#include "tests/platform/http/TestServer.h"

namespace qubrelo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// How long the site holds the first save's body back: the least the run can take.
constexpr std::chrono::milliseconds kHeld{1000};

// The saves, and what their files hold.
const std::map<std::string, std::uint64_t> kSizes = {{"1", 5000}, {"2", 70000}, {"3", 300000}};

// The stand-in site of the known run. By id: 1 to 3 are saved (1 after kHeld); 4 would be, but
// its name is taken; 11 to 14 have no file (404 with a body, which no save may count); 21 to 23
// an empty one; the service knows no 31 or 32; 41 has only its source file, which -b best does
// not take; 5 and 7 stall, in the file and in the lookup.
class KnownSite {
  public:
    KnownSite() { site_.SetHandler(Answer); }

    std::vector<std::string> Command(std::vector<std::string> args) const {
        std::vector<std::string> argv{QUBRELO_GET_PATH};
        for (std::string& arg : site_.Args(std::move(args))) argv.push_back(std::move(arg));
        return argv;
    }
    std::size_t RequestsFor(const std::string& target) const { return site_.RequestsFor(target); }

  private:
    static Reply Answer(const RecordedRequest& request) {
        if (SiteStandIn::IsLookup(request)) {
            const std::string id = SiteStandIn::LookupId(request);
            if (id == "31" || id == "32") return Reply::Http(404, "Not Found", "no such sound");
            if (id == "7") return Reply::Raw("").ThenStall();
            const std::string member = id == "41" ? "soundurl" : "soundurl_64";
            const json reply = {{"code", 0}, {"info", {{"sound", {{member, "f/" + id}}}}}};
            return Reply::Http(200, "OK", reply.dump());
        }
        const std::string id = request.target.substr(std::string_view("/f/").size());
        const int number = std::stoi(id);
        if (number >= 11 && number <= 14) {
            return Reply::Http(404, "Not Found", std::string(60000, 'n'));
        }
        if (number >= 21 && number <= 23) return Reply::Http(200, "OK", "");
        if (number == 5) {
            return Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n")
                .Then(std::string(100000, 'x'))
                .ThenStall();
        }
        const std::uint64_t size = kSizes.contains(id) ? kSizes.at(id) : 4000;
        if (id != "1") return Reply::Generated(size);
        return Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                          "\r\nConnection: close\r\n\r\n")
            .ThenPause(kHeld)
            .ThenGenerated(0, size);
    }

    SiteStandIn site_;
};

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The figures the second line of a summary gives, read back.
struct Timing {
    double seconds = 0;
    std::optional<double> speed;  // in the unit of unitBytes, when something was saved
    double unitBytes = 1;
};

// Reads the second line of the summary: "保存了 <size>，用时 <t> 秒，平均 <speed>/s" with the
// size given, or "用时 <t> 秒" alone. A line of another shape fails the test.
std::optional<Timing> ReadTiming(const std::string& line, const std::string& savedText) {
    std::smatch match;
    if (savedText.empty()) {
        if (!std::regex_match(line, match, std::regex(R"(用时 (\d+\.\d) 秒)"))) {
            ADD_FAILURE() << "not the time alone: " << line;
            return std::nullopt;
        }
        return Timing{std::stod(match[1]), std::nullopt, 1};
    }
    const std::regex shape("保存了 " + savedText +
                           R"(，用时 (\d+\.\d) 秒，平均 (\d+(\.\d)?) (B|KB|MB)/s)");
    if (!std::regex_match(line, match, shape)) {
        ADD_FAILURE() << "not the line of " << savedText << " saved: " << line;
        return std::nullopt;
    }
    const std::map<std::string, double> units = {{"B", 1}, {"KB", 1024}, {"MB", 1024 * 1024}};
    return Timing{std::stod(match[1]), std::stod(match[2]), units.at(match[4])};
}

// The time a summary gives, shown to a tenth: at least what the site held the run back, at most
// what the test measured around it.
void ExpectTimeWithin(double seconds, double shownTo, double least, double measured) {
    EXPECT_GE(seconds + shownTo / 2, least);
    EXPECT_LE(seconds - shownTo / 2, measured);
}

// The speed a summary gives for bytes over its own time, both as shown: the bytes over the
// longest and the shortest time the shown one stands for, less and more the speed's own rounding.
void ExpectAverageSpeed(const Timing& timing, double bytes) {
    ASSERT_TRUE(timing.speed);
    const double slowest = bytes / (timing.seconds + 0.05) / timing.unitBytes - 0.05;
    EXPECT_GE(*timing.speed, slowest);
    // A time shown as 0.0 stands for any time short enough.
    if (timing.seconds < 0.1) return;
    const double fastest = bytes / (timing.seconds - 0.05) / timing.unitBytes + 0.05;
    EXPECT_LE(*timing.speed, fastest);
}

// --- The known run ---------------------------------------------------------------------------

// Input order mixes the reasons, so that no ranking by the order links come in passes.
const std::vector<std::string> kLinks = {"41", "21", "1",  "11", "not a link", "31", "2", "12",
                                         "22", "4",  "13", "32", "3",          "14", "23"};

// The files the run saves: 5000 + 70000 + 300000 bytes, as the progress rows write them.
constexpr std::uint64_t kSavedBytes = 375000;
const std::string kSavedText = "366\\.2 KB";

const std::string kCounts =
    "共 15 个链接：已保存 3 个，已跳过 1 个（“文件已存在” 1 个），失败 11 个（“HTTP 404” 4 个、"
    "“没有数据” 3 个、“查询失败：HTTP 404” 2 个，其余 2 种原因 2 个）";

// The link's line on standard error as it ends.
std::string EndLine(const std::string& link) {
    if (kSizes.contains(link)) return "完成：" + link;
    if (link == "4") return "已跳过：4";
    if (link == "41") return "41：没有可用的码率！~呜呜呜 没有可用的码率";
    if (link == "not a link") return "not a link：输入错误！~呜呜呜 链接中没有 #id";
    if (link == "31" || link == "32") return link + "：查询失败！~呜呜呜 查询失败：HTTP 404";
    if (link.starts_with("1")) return link + "：下载失败！~呜呜呜HTTP 404";
    return link + "：下载失败！~呜呜呜没有数据";
}

// The link's JSON line, as every run before the summary wrote it.
json LinkLine(const std::string& link, const fs::path& folder) {
    if (link == "not a link") return {{"link", link}, {"error", "链接中没有 #id"}};
    json line = {{"link", link}, {"id", link}};
    if (kSizes.contains(link)) {
        line["saved"] = (folder / (link + ".MP3")).string();
        line["bytes"] = kSizes.at(link);
    } else if (link == "4") {
        line["skipped"] = true;
        line["file"] = (folder / "4.MP3").string();
    } else {
        line["error"] = link == "41"                   ? "没有可用的码率"
                        : link == "31" || link == "32" ? "查询失败：HTTP 404"
                        : link.starts_with("1")        ? "HTTP 404"
                                                       : "没有数据";
    }
    return line;
}

struct ReportCase {
    const char* name;
    bool json;
    bool quiet;
};

class KnownRun : public ::testing::TestWithParam<ReportCase> {};

TEST_P(KnownRun, SummaryCountsEveryLinkAndTheBytesSavedAndComesLast) {
    const ReportCase& c = GetParam();
    KnownSite site;
    TemporaryDirectory folder;
    std::ofstream(folder.path() / "4.MP3") << "mine";
    std::vector<std::string> args = {"-n", "-o", "{id}.{ext}", "-d", folder.path().string()};
    if (c.json) args.emplace_back("--json");
    if (c.quiet) args.emplace_back("-q");
    args.insert(args.end(), kLinks.begin(), kLinks.end());

    const auto started = Clock::now();
    const CommandResult result = RunCommand({.argv = site.Command(args)});
    const double measured = std::chrono::duration<double>(Clock::now() - started).count();
    const double least = std::chrono::duration<double>(kHeld).count();

    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 1) << result.err;
    for (const auto& [id, size] : kSizes) {
        EXPECT_EQ(fs::file_size(folder.path() / (id + ".MP3")), size) << id;
    }
    EXPECT_EQ(FileText(folder.path() / "4.MP3"), "mine");
    EXPECT_EQ(site.RequestsFor("/f/4"), 0u);

    // Standard output: the links' lines as they always were, then with --json the summary.
    const std::vector<std::string> out = LinesOf(result.out);
    if (c.json) {
        ASSERT_EQ(out.size(), kLinks.size() + 1) << result.out;
        for (std::size_t i = 0; i < kLinks.size(); ++i) {
            EXPECT_EQ(json::parse(out[i]), LinkLine(kLinks[i], folder.path())) << out[i];
        }
        json summary = json::parse(out.back())["summary"];
        const double seconds = summary["seconds"];
        const double perSecond = summary["bytes_per_second"];
        summary.erase("seconds");
        summary.erase("bytes_per_second");
        EXPECT_EQ(summary, json({{"links", 15},
                                 {"saved", 3},
                                 {"skipped", 1},
                                 {"skips", {{"文件已存在", 1}}},
                                 {"failed", 11},
                                 {"failures",
                                  {{"HTTP 404", 4},
                                   {"没有数据", 3},
                                   {"查询失败：HTTP 404", 2},
                                   {"没有可用的码率", 1},
                                   {"链接中没有 #id", 1}}},
                                 {"interrupted", 0},
                                 {"bytes", kSavedBytes}}));
        // The reasons in their rank, as the text names them.
        EXPECT_NE(out.back().find(R"("failures":{"HTTP 404":4,"没有数据":3,"查询失败：HTTP 404":2,)"
                                  R"("没有可用的码率":1,"链接中没有 #id":1})"),
                  std::string::npos)
            << out.back();
        ExpectTimeWithin(seconds, 0.001, least, measured);
        // Over the time to the millisecond, rounded to a whole byte.
        EXPECT_GE(perSecond, kSavedBytes / (seconds + 0.0005) - 1);
        EXPECT_LE(perSecond, kSavedBytes / (seconds - 0.0005) + 1);
    } else {
        const std::string saved = "已保存 " + folder.path().string() + "/";
        EXPECT_EQ(result.out, saved + "1.MP3（5000 字节）\n" + saved + "2.MP3（70000 字节）\n" +
                                  "已跳过 " + folder.path().string() + "/4.MP3（文件已存在）\n" +
                                  saved + "3.MP3（300000 字节）\n");
    }

    // Standard error: each link's line as it ended, then unless quiet the summary's two.
    std::vector<std::string> err = LinesOf(result.err);
    std::multiset<std::string> expectedEnds;
    for (const std::string& link : kLinks) {
        const std::string line = EndLine(link);
        if (!c.quiet || line.find("！~呜呜呜") != std::string::npos) expectedEnds.insert(line);
    }
    if (!c.quiet) {
        ASSERT_EQ(err.size(), kLinks.size() + 2) << result.err;
        EXPECT_EQ(err[err.size() - 2], kCounts);
        const std::optional<Timing> timing = ReadTiming(err.back(), kSavedText);
        ASSERT_TRUE(timing);
        ExpectTimeWithin(timing->seconds, 0.1, least, measured);
        ExpectAverageSpeed(*timing, kSavedBytes);
        err.resize(err.size() - 2);
    }
    EXPECT_EQ(std::multiset<std::string>(err.begin(), err.end()), expectedEnds) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Reports, KnownRun,
                         ::testing::Values(ReportCase{"text", false, false},
                                           ReportCase{"json", true, false},
                                           ReportCase{"quiet_text", false, true},
                                           ReportCase{"quiet_json", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ListedRun, CountsTheLinksListedAndGivesNoBytes) {
    KnownSite site;
    for (const bool asJson : {false, true}) {
        SCOPED_TRACE(asJson ? "json" : "text");
        std::vector<std::string> args = {"-l", "1", "31", "not a link", "41"};
        if (asJson) args.emplace_back("--json");
        const CommandResult result = RunCommand({.argv = site.Command(args)});
        ASSERT_TRUE(result.exited) << result.err;
        EXPECT_EQ(result.exitCode, 1) << result.err;
        // A line for each link as it ended, then the summary.
        const std::vector<std::string> err = LinesOf(result.err);
        ASSERT_EQ(err.size(), 6u) << result.err;
        EXPECT_EQ(
            err[4],
            "共 4 个链接：已列出 2 个，失败 2 个（“查询失败：HTTP 404” 1 个、“链接中没有 #id” "
            "1 个）");
        ASSERT_TRUE(ReadTiming(err[5], ""));
        const std::vector<std::string> out = LinesOf(result.out);
        if (!asJson) {
            EXPECT_EQ(result.out,
                      "声音 1：32 假  64 真  128 假  源音频 假\n"
                      "声音 41：32 假  64 假  128 假  源音频 真\n");
            continue;
        }
        ASSERT_EQ(out.size(), 5u) << result.out;
        for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(json::parse(out[i]).contains("link"));
        json summary = json::parse(out.back())["summary"];
        EXPECT_TRUE(summary["seconds"].is_number()) << out.back();
        summary.erase("seconds");
        EXPECT_EQ(summary, json({{"links", 4},
                                 {"listed", 2},
                                 {"skipped", 0},
                                 {"skips", json::object()},
                                 {"failed", 2},
                                 {"failures", {{"查询失败：HTTP 404", 1}, {"链接中没有 #id", 1}}},
                                 {"interrupted", 0}}));
    }
}

// --- Runs that stop early ----------------------------------------------------------------------

// One job: link 2 is saved, 11 fails, 5's file stalls and Ctrl-C comes once it is asked for, and
// 6 never starts. The summary comes after the line of the links left, and counts the two links
// stopped with the rest.
TEST(StoppedRun, AfterCtrlCTheSummaryCountsTheInterruptedLinks) {
    KnownSite site;
    TemporaryDirectory folder;
    const CommandResult result = RunCommand(
        {.argv =
             site.Command({"--json", "-j", "1", "-d", folder.path().string(), "2", "11", "5", "6"}),
         .interruptWhen = [&site](const CommandResult&) { return site.RequestsFor("/f/5") == 1; }});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 130) << result.err;
    const std::vector<std::string> err = LinesOf(result.err);
    ASSERT_EQ(err.size(), 6u) << result.err;
    EXPECT_EQ(err[0], "完成：2");
    EXPECT_EQ(err[1], "11：下载失败！~呜呜呜HTTP 404");
    EXPECT_EQ(err[2], "已中断：5");
    EXPECT_EQ(err[3], "已中断，1 个链接没有处理");
    EXPECT_EQ(err[4], "共 4 个链接：已保存 1 个，失败 1 个（“HTTP 404” 1 个），已中断 2 个");
    const std::optional<Timing> timing = ReadTiming(err[5], "68\\.4 KB");
    ASSERT_TRUE(timing);
    ExpectAverageSpeed(*timing, 70000);

    const std::vector<std::string> out = LinesOf(result.out);
    ASSERT_EQ(out.size(), 5u) << result.out;
    EXPECT_EQ(json::parse(out[2]), json({{"link", "5"}, {"id", "5"}, {"error", "已中断"}}));
    EXPECT_EQ(json::parse(out[3]), json({{"link", "6"}, {"error", "已中断"}}));
    json summary = json::parse(out.back())["summary"];
    EXPECT_EQ(summary["links"], 4);
    EXPECT_EQ(summary["saved"], 1);
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_EQ(summary["interrupted"], 2);
    EXPECT_EQ(summary["bytes"], 70000);
}

// Ctrl-C while the first of 100 links stalls, with one job: most of the links are never read,
// as only so many wait to be printed. The summary counts them with the rest, as the line of the
// links left does, though they have no line of their own.
TEST(StoppedRun, TheLinksNeverReadCountAsInterrupted) {
    KnownSite site;
    TemporaryDirectory folder;
    std::vector<std::string> args = {"--json", "-j", "1", "-d", folder.path().string(), "5"};
    for (int i = 0; i < 99; ++i) args.emplace_back("6");
    const CommandResult result =
        RunCommand({.argv = site.Command(args), .interruptWhen = [&site](const CommandResult&) {
                        return site.RequestsFor("/f/5") == 1;
                    }});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 130) << result.err;
    const std::vector<std::string> err = LinesOf(result.err);
    ASSERT_GE(err.size(), 3u) << result.err;
    EXPECT_EQ(err[err.size() - 3], "已中断，99 个链接没有处理");
    EXPECT_EQ(err[err.size() - 2], "共 100 个链接：已保存 0 个，已中断 100 个");
    const std::vector<std::string> out = LinesOf(result.out);
    ASSERT_FALSE(out.empty());
    EXPECT_LT(out.size(), 101u) << "every link was read: the case shows nothing";
    const json summary = json::parse(out.back())["summary"];
    EXPECT_EQ(summary["links"], 100);
    EXPECT_EQ(summary["interrupted"], 100);
}

// Standard output is full from the first line: the run stops, the line of the links left comes,
// and the summary after it on standard error; standard output gets no second try, which would be
// told as a second failure.
TEST(StoppedRun, AfterAFailedOutputTheSummaryStillComesOnStandardError) {
    KnownSite site;
    TemporaryDirectory folder;
    const CommandResult result = RunCommand(
        {.argv = site.Command({"--json", "-j", "1", "-d", folder.path().string(), "2", "7", "6"}),
         .outputFile = "/dev/full"});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 3) << result.err;
    std::vector<std::string> err = LinesOf(result.err);
    ASSERT_GE(err.size(), 5u) << result.err;
    EXPECT_EQ(err[0], "完成：2");
    EXPECT_EQ(err[1], "qubrelo-get：无法写入标准输出：设备已满");
    // 7's lookup stalls. Had its worker taken it before the stop, 7 ended interrupted and one
    // link is left; else both are.
    if (err.size() == 6) {
        EXPECT_EQ(err[2], "已中断：7");
        err.erase(err.begin() + 2);
        EXPECT_EQ(err[2], "已停止，1 个链接没有处理");
    } else {
        ASSERT_EQ(err.size(), 5u) << result.err;
        EXPECT_EQ(err[2], "已停止，2 个链接没有处理");
    }
    EXPECT_EQ(err[3], "共 3 个链接：已保存 1 个，已中断 2 个");
    ASSERT_TRUE(ReadTiming(err[4], "68\\.4 KB"));
}

// A run that reads no link says nothing at the end, as before there was a summary.
TEST(EmptyRun, PrintsNoSummary) {
    KnownSite site;
    for (const char* report : {"--json", "-l"}) {
        const CommandResult result = RunCommand(
            {.argv = site.Command({report, "-i", "-"}), .input = "# nothing but a comment\n\n"});
        ASSERT_TRUE(result.exited) << result.err;
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "") << report;
        EXPECT_EQ(result.err, "") << report;
    }
}

}  // namespace
}  // namespace qubrelo::testing
