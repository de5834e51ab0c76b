/*
 * Runs the qubrelo-get binary as a child process against local HTTP servers and checks its exit
 * code, its standard output (JSON lines with --json, text lines otherwise), its standard error and
 * the files it leaves in temporary directories. The helpers at the top build argument vectors,
 * lookup reply bodies and the expected time-stamped names, and they split off the summary that
 * must end both streams. Each test builds its own SiteStandIn, servers and directories, so no
 * state passes from one test to the next. Several tests block inside server handlers with a mutex
 * and condition variable to force an order of requests across the command's parallel jobs, always
 * with a deadline so that a wrong order fails instead of hanging.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/get/CommandRun.h"
#include "tests/app/get/SavedRun.h"
#include "tests/platform/http/SiteStandIn.h"
#include "tests/platform/http/TestServer.h"
#include "text/CodePage.h"
#include "text/DateTime.h"

namespace qubrelo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A reply naming the given members ("soundurl_64" and the like) with their relative addresses.
std::string SoundReply(const std::map<std::string, std::string>& members) {
    // The members sit under info.sound beside a code of 0. An empty map still gives an empty
    // "sound" object rather than leaving the member out.
    json reply = {{"code", 0}};
    json sound = json::object();
    // Every value is stored as a JSON string. The map's keys are unique, so no member is written
    // twice.
    for (const auto& [key, value] : members) sound[key] = value;
    reply["info"] = {{"sound", sound}};
    return reply.dump();
}

// Each member's address differs in its first directory. SaveTest serves the source member at
// "/sound/src/…" but the bitrate members at the root ("/32/…"), so the source address is resolved
// under "/sound/" and the others are not.
std::map<std::string, std::string> AllMembers(const std::string& id) {
    return {{"soundurl", "src/" + id + ".mp3"},
            {"soundurl_32", "32/" + id + ".mp3"},
            {"soundurl_64", "64/" + id + ".mp3"},
            {"soundurl_128", "128/" + id + ".mp3"}};
}

// argv[0] is the binary's path. Whatever site.Args() returns comes next, so every option a test
// passes follows the site's own arguments.
std::vector<std::string> Command(const SiteStandIn& site, std::vector<std::string> args) {
    std::vector<std::string> argv{QUBRELO_GET_PATH};
    for (const std::string& arg : site.Args()) argv.push_back(arg);
    // args is taken by value, so its strings are moved into argv rather than copied.
    for (std::string& arg : args) argv.push_back(std::move(arg));
    return argv;
}

// The links' lines of a --json run. The run's summary must end the output, as the only line
// without "link"; it is left out (GetSummaryTest.cpp checks its figures).
std::vector<json> JsonLines(const std::string& out) {
    // json::parse throws on a malformed line, which fails the calling test. A blank line in the
    // middle of the output would count as malformed.
    std::vector<json> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) lines.push_back(json::parse(line));
    // With no summary, the lines come back unchanged, so the caller's size assertion reports the
    // mismatch as well.
    if (lines.empty() || !lines.back().contains("summary")) {
        ADD_FAILURE() << "the output does not end with a summary line: " << out;
        return lines;
    }
    // Only the summary is dropped. Each remaining line must carry "link", which the EXPECT below
    // checks.
    lines.pop_back();
    for (const json& link : lines) EXPECT_TRUE(link.contains("link")) << link;
    return lines;
}

// Standard error before the summary that ends it: the summary's first line must be counts, its
// second one the time, after the bytes saved and before the speed when something was saved.
// Lines end in newline (CR LF on a terminal).
std::string BeforeSummary(const std::string& err, const std::string& counts,
                          const std::string& newline = "\n") {
    // The search for the time line's start begins one character before the final terminator, so it
    // skips that terminator. For "a\nB\nC\n" it starts at index 4 and finds the '\n' at 3; the
    // time text is "C".
    const std::size_t timeLine = err.size() >= newline.size()
                                     ? err.rfind(newline, err.size() - newline.size() - 1)
                                     : std::string::npos;
    // The same arithmetic works in units of newline.size(), which is 2 for the CR LF that a
    // terminal run passes.
    if (!err.ends_with(newline) || timeLine == std::string::npos) {
        ADD_FAILURE() << "no summary at the end of: " << err;
        return err;
    }
    // Continuing the example, rfind from index 2 finds the '\n' at 1, so the counts line "B"
    // starts at 2. npos here would mean the counts line opens err and nothing comes before the
    // summary.
    const std::size_t countsLine = err.rfind(newline, timeLine - 1);
    const std::size_t countsStart =
        countsLine == std::string::npos ? 0 : countsLine + newline.size();
    EXPECT_EQ(err.substr(countsStart, timeLine - countsStart), counts) << err;
    // The length leaves out both the terminator that ends the counts line and the one that ends
    // the time line. With "a\nB\nC\n" that is 6 - 2 - 3 = 1 character, "C".
    const std::string time =
        err.substr(timeLine + newline.size(), err.size() - newline.size() * 2 - timeLine);
    // The bytes-saved clause and the average-speed clause are optional groups, and the seconds
    // clause is required. Sizes take K, M, G or no prefix before B.
    EXPECT_TRUE(std::regex_match(
        time, std::regex("(保存了 [0-9.]+ [KMG]?B，)?用时 [0-9.]+ 秒(，平均 [0-9.]+ [KMG]?B/s)?")))
        << time;
    // Only what precedes the counts line is returned, here "a\n". Callers compare it whole or
    // check how it ends.
    return err.substr(0, countsStart);
}

// The names the window would give a save with this prefix at any second of the run.
std::set<std::string> NamesDuring(const std::string& prefix, DateTimeValue from, DateTimeValue to) {
    // One second is an 86400th of a DateTimeValue unit, so the value counts in days.
    constexpr double kSecond = 1.0 / 86400;
    std::set<std::string> names;
    // The loop runs from a second before the run started to a second after it ended, in
    // half-second steps. That hits every whole second the command could have stamped, despite
    // clock reads on both sides and rounding in the text. A two-second run gives 9 samples and at
    // most five distinct names, because the set drops repeats.
    for (DateTimeValue at = from - kSecond; at <= to + kSecond; at += kSecond / 2) {
        // The extension is upper-case ".MP3", the same one the template tests expect from {ext}.
        names.insert(prefix + TextToUtf8(FormatDateTimeText(at)) + ".MP3");
    }
    return names;
}

// Returns the current time in the same units that NamesDuring steps through.
DateTimeValue Now() { return SystemDateTimeEnvironment().now(); }

// The first whole line of text (its newline included) that holds part. A line still being
// written does not count: an output that arrived in pieces may end halfway through it.
std::optional<std::string> WholeLineWith(std::string_view text, std::string_view part) {
    // The scan goes line by line. It gives up as soon as no further '\n' exists, so a trailing
    // partial line never matches. For "ab\ncd" with part "cd", the first line "ab\n" fails and the
    // next find returns npos, so the result is nullopt.
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) return std::nullopt;
        // The line runs to end + 1, so the returned text keeps its '\n'.
        const std::string_view line = text.substr(start, end + 1 - start);
        if (line.find(part) != std::string_view::npos) return std::string(line);
        start = end + 1;
    }
}

// The query's "id=1" is not the id. Only the value after "#id=" is, which is why the listing
// expects 4242.
const std::string kLink = "https://www.site.example/sound/player?id=1#id=4242";

// --- Listing ---------------------------------------------------------------------------------

struct ListCase {
    // The name becomes the parameterised test's suffix, via the lambda passed to
    // INSTANTIATE_TEST_SUITE_P.
    const char* name;
    std::string link;
    std::map<std::string, std::string> members;
    // The site holds the sound only under this id, so a link parsed to any other id would find
    // nothing to list.
    std::string expectedId;
    // The exact "available" object of the JSON line, keyed "32", "64", "128" and "source".
    json available;
    // The whole text output of --list, trailing newline included.
    const char* textLine;
};

class ListTest : public ::testing::TestWithParam<ListCase> {};

// The same site and link are listed twice: once with -l --json and -d, once with --list alone in
// text. Neither run may fetch a file or create a directory entry.
TEST_P(ListTest, PrintsAvailabilityAndSavesNothing) {
    const ListCase& c = GetParam();
    SiteStandIn site;
    site.SetSound(c.expectedId, c.members);
    TemporaryDirectory directory;

    // RunCommand takes its options by designated initializers. Options left out keep their
    // defaults.
    const CommandResult asJson =
        RunCommand({.argv = Command(site, {"-l", "--json", "-d", directory.path(), c.link})});
    ASSERT_TRUE(asJson.exited);
    EXPECT_EQ(asJson.exitCode, 0) << asJson.err;
    const std::vector<json> lines = JsonLines(asJson.out);
    ASSERT_EQ(lines.size(), 1u);
    // nlohmann's object comparison ignores key order, which is why the raw-text checks below test
    // the order separately.
    EXPECT_EQ(lines[0], json({{"link", c.link}, {"id", c.expectedId}, {"available", c.available}}));
    // The keys in the documented order.
    EXPECT_TRUE(asJson.out.starts_with("{\"link\":")) << asJson.out;
    EXPECT_NE(asJson.out.find("{\"32\":"), std::string::npos) << asJson.out;

    const CommandResult asText = RunCommand({.argv = Command(site, {"--list", c.link})});
    ASSERT_TRUE(asText.exited);
    EXPECT_EQ(asText.exitCode, 0) << asText.err;
    // The text form must match exactly, spacing and newline included.
    EXPECT_EQ(asText.out, c.textLine);

    // A listing only performs the lookup. Zero file requests and an empty directory show it saves
    // nothing, even with -d.
    EXPECT_EQ(site.FileRequests(), 0u);
    EXPECT_TRUE(EntriesOf(directory.path()).empty());
}

// The third link puts '=' in both its path and its query. Only the value after "#id=" becomes the
// id, and with no members every entry is false.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListTest,
    ::testing::Values(ListCase{"link_with_id_marker", kLink, AllMembers("4242"), "4242",
                               json{{"32", true}, {"64", true}, {"128", true}, {"source", true}},
                               "声音 4242：32 真  64 真  128 真  源音频 真\n"},
                      ListCase{"bare_id",
                               "4242",
                               {{"soundurl_64", "x.mp3"}, {"soundurl", "s.mp3"}},
                               "4242",
                               json{{"32", false}, {"64", true}, {"128", false}, {"source", true}},
                               "声音 4242：32 假  64 真  128 假  源音频 真\n"},
                      ListCase{
                          "id_after_the_last_equals_sign",
                          "http://site.example/a=b?c=d#id=77",
                          {},
                          "77",
                          json{{"32", false}, {"64", false}, {"128", false}, {"source", false}},
                          "声音 77：32 假  64 假  128 假  源音频 假\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Saving ----------------------------------------------------------------------------------

struct SaveCase {
    const char* name;
    // Options that choose the bitrate. When empty, the command's default choice is tested.
    std::vector<std::string> bitrateArgs;
    // The site offers only these AllMembers keys. Any other key passed to at() below would throw.
    std::vector<std::string> members;  // of AllMembers
    // The part of the name after "4242-" and before the time stamp.
    std::string prefix;
    // The only path that should be fetched. It also picks the expected size from sizes.
    std::string servedPath;
};

class SaveTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveTest, SavesTheChosenFileUnderTheWindowsNameAfterTheId) {
    const SaveCase& c = GetParam();
    SiteStandIn site;
    std::map<std::string, std::string> members;
    // Only the listed members get their AllMembers addresses, so the lookup offers exactly
    // c.members.
    for (const std::string& key : c.members) members[key] = AllMembers("4242").at(key);
    site.SetSound("4242", members);
    // The four sizes differ, so the saved file's length shows which member was fetched.
    const std::map<std::string, std::uint64_t> sizes = {{"/sound/src/4242.mp3", 70001},
                                                        {"/32/4242.mp3", 32003},
                                                        {"/64/4242.mp3", 64005},
                                                        {"/128/4242.mp3", 128007}};
    // Every file is served whether or not its member is offered. Only the single file request and
    // the size reveal the choice.
    for (const auto& [path, size] : sizes) site.SetFile(path, Reply::Generated(size));
    TemporaryDirectory directory;

    std::vector<std::string> args = c.bitrateArgs;
    // --json and -d come after the bitrate options, and the link comes last.
    for (const char* arg : {"--json", "-d"}) args.emplace_back(arg);
    args.push_back(directory.path());
    args.push_back(kLink);
    // The clock is read on both sides of the run, so NamesDuring covers every second in which the
    // name could have been stamped.
    const DateTimeValue before = Now();
    const CommandResult result = RunCommand({.argv = Command(site, args)});
    const DateTimeValue after = Now();

    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::set<std::string> entries = EntriesOf(directory.path());
    ASSERT_EQ(entries.size(), 1u);
    const std::string name = *entries.begin();
    // The default name is the id, '-', the bitrate prefix, then the time of the save.
    EXPECT_TRUE(NamesDuring("4242-" + c.prefix, before, after).contains(name)) << name;
    const std::uint64_t size = sizes.at(c.servedPath);
    // The saved bytes are compared with what Reply::Generated(size) served, starting from its
    // first byte.
    EXPECT_TRUE(HoldsGeneratedFrom(directory.path() / name, 0, size));
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u);
    // A saved link's JSON line holds exactly these four keys, with "saved" as the full path in the
    // -d directory.
    EXPECT_EQ(lines[0], json({{"link", kLink},
                              {"id", "4242"},
                              {"saved", (directory.path() / name).string()},
                              {"bytes", size}}));
    // Exactly one file request means a single transfer, and the chosen member was not probed for
    // others.
    EXPECT_EQ(site.FileRequests(), 1u);
}

// The cases show that the default and "-b best" try 128, then 64, then 32. The source member is
// never taken by best, as the third case shows. -b accepts "-b 32", "--bitrate 64", "-b128" and
// "--bitrate=source", and a source save has no bitrate prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveTest,
    ::testing::Values(SaveCase{"best_takes_128",
                               {},
                               {"soundurl", "soundurl_32", "soundurl_64", "soundurl_128"},
                               "128BT----",
                               "/128/4242.mp3"},
                      SaveCase{"best_without_128_takes_64",
                               {"-b", "best"},
                               {"soundurl_32", "soundurl_64"},
                               "64BT----",
                               "/64/4242.mp3"},
                      SaveCase{"best_with_only_32_takes_32",
                               {},
                               {"soundurl", "soundurl_32"},
                               "32BT----",
                               "/32/4242.mp3"},
                      SaveCase{"bitrate_32",
                               {"-b", "32"},
                               {"soundurl_32", "soundurl_64", "soundurl_128"},
                               "32BT----",
                               "/32/4242.mp3"},
                      SaveCase{"bitrate_64",
                               {"--bitrate", "64"},
                               {"soundurl_64", "soundurl_128"},
                               "64BT----",
                               "/64/4242.mp3"},
                      SaveCase{
                          "bitrate_128", {"-b128"}, {"soundurl_128"}, "128BT----", "/128/4242.mp3"},
                      SaveCase{"source_has_no_prefix",
                               {"--bitrate=source"},
                               {"soundurl", "soundurl_128"},
                               "",
                               "/sound/src/4242.mp3"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no -d and no --json, the run saves into its working directory and reports in text.
TEST(SaveInCurrentDirectory, WritesThereAndSaysWhereInText) {
    SiteStandIn site;
    site.SetSound("9", {{"soundurl_64", "a.mp3"}});
    site.SetFile("/a.mp3", Reply::Generated(5000));
    TemporaryDirectory directory;
    const CommandResult result =
        RunCommand({.argv = Command(site, {"9"}), .directory = directory.path()});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::set<std::string> entries = EntriesOf(directory.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(HoldsGeneratedFrom(directory.path() / *entries.begin(), 0, 5000));
    // The text line gives the bare file name, not its path, with the byte count.
    EXPECT_EQ(result.out, "已保存 " + *entries.begin() + "（5000 字节）\n");
    // Standard error is not a terminal: no progress, one line as the link ends, then the summary.
    EXPECT_EQ(BeforeSummary(result.err, "共 1 个链接：已保存 1 个"), "完成：9\n");
}

// --- Names ---------------------------------------------------------------------------------------

TEST(OutputTemplate, NamesTheFileAndATakenNameGetsANumber) {
    // The same link is saved twice into one directory with one template.
    SiteStandIn site;
    site.SetSound("4242", {{"soundurl_64", "64.mp3"}});
    site.SetFile("/64.mp3", Reply::Generated(6000));
    TemporaryDirectory directory;
    // "{{" and "}}" write literal braces, {bitrate} gives "64" without the default "BT----", and
    // {ext} gives "MP3". The second run finds the name taken and saves under " (2)" before the
    // extension.
    for (const char* expected : {"{歌} 4242-64.MP3", "{歌} 4242-64 (2).MP3"}) {
        const CommandResult result =
            RunCommand({.argv = Command(site, {"-o", "{{歌}} {id}-{bitrate}.{ext}", "--json", "-d",
                                               directory.path(), kLink})});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::vector<json> lines = JsonLines(result.out);
        ASSERT_EQ(lines.size(), 1u);
        // value("saved", "") yields an empty string for a failed line, so the comparison fails
        // instead of throwing.
        EXPECT_EQ(lines[0].value("saved", ""), (directory.path() / expected).string());
        EXPECT_TRUE(HoldsGeneratedFrom(directory.path() / expected, 0, 6000));
    }
    // Both saves remain, so the numbered name did not replace the first file.
    EXPECT_EQ(EntriesOf(directory.path()).size(), 2u);
}

TEST(NoClobber, SkipsALinkWhoseNameIsTakenAndLeavesTheFileAlone) {
    SiteStandIn site;
    // Only 7, 8 and 10 have sounds. The 9 that a later run passes has none, so its lookup fails.
    for (const std::string id : {"7", "8", "10"}) {
        site.SetSound(id, {{"soundurl_64", id + ".mp3"}});
        site.SetFile("/" + id + ".mp3", Reply::Generated(4000));
    }
    TemporaryDirectory directory;
    // This file takes the name that "{id}.{ext}" gives link 7, and its content must survive every
    // run below.
    const fs::path mine = directory.path() / "7.MP3";
    std::ofstream(mine) << "mine";
    // Each run gets -d and the directory appended after its own options and links.
    const auto run = [&](std::vector<std::string> args) {
        for (const std::string& arg : {std::string("-d"), directory.path().string()}) {
            args.push_back(arg);
        }
        return RunCommand({.argv = Command(site, args)});
    };

    // -n skips link 7, whose name is taken, and still saves link 8.
    const CommandResult asJson = run({"-n", "-o", "{id}.{ext}", "--json", "7", "8"});
    ASSERT_TRUE(asJson.exited);
    EXPECT_EQ(asJson.exitCode, 0) << asJson.err;
    const std::vector<json> lines = JsonLines(asJson.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              json({{"link", "7"}, {"id", "7"}, {"skipped", true}, {"file", mine.string()}}));
    EXPECT_EQ(lines[1].value("saved", ""), (directory.path() / "8.MP3").string());
    EXPECT_NE(asJson.err.find("已跳过：7\n"), std::string::npos) << asJson.err;
    // FileRequests counts across the site's life. At this point its 1 belongs to link 8 alone.
    EXPECT_EQ(site.FileRequests(), 1u) << "a skipped link is not downloaded";

    // As text, beside a link that fails: the skip is no failure, the failure still counts.
    const CommandResult asText = run({"--no-clobber", "-o", "{id}.{ext}", "7", "9"});
    ASSERT_TRUE(asText.exited);
    EXPECT_EQ(asText.exitCode, 1) << asText.err;
    // In text mode the failed link writes nothing to standard output. Only the skip line appears
    // there.
    EXPECT_EQ(asText.out, "已跳过 " + mine.string() + "（文件已存在）\n");

    // Two links of the run with one name: the later one is skipped.
    const CommandResult sameName = run({"-n", "-o", "{bitrate}.{ext}", "--json", "8", "10"});
    ASSERT_TRUE(sameName.exited);
    EXPECT_EQ(sameName.exitCode, 0) << sameName.err;
    const std::vector<json> sameLines = JsonLines(sameName.out);
    ASSERT_EQ(sameLines.size(), 2u);
    EXPECT_EQ(sameLines[0].value("saved", ""), (directory.path() / "64.MP3").string());
    EXPECT_EQ(sameLines[1].value("skipped", false), true) << sameLines[1];
    EXPECT_EQ(sameLines[1].value("file", ""), (directory.path() / "64.MP3").string());

    // Without -n the name gets a number.
    const CommandResult numbered = run({"-o", "{id}.{ext}", "--json", "7"});
    ASSERT_TRUE(numbered.exited);
    EXPECT_EQ(numbered.exitCode, 0) << numbered.err;
    EXPECT_EQ(JsonLines(numbered.out).at(0).value("saved", ""),
              (directory.path() / "7 (2).MP3").string());

    // Reading in binary, the file must still hold the four bytes "mine".
    std::ifstream in(mine, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
    // The set holds no file of link 10, which was skipped, and none of link 9, which failed.
    EXPECT_EQ(EntriesOf(directory.path()),
              (std::set<std::string>{"7.MP3", "7 (2).MP3", "8.MP3", "64.MP3"}));
}

// Fifty links whose files share one name, four at a time, the first link's lookup answered only
// after the next three's: the numbers follow the input, not the order the lookups end in.
TEST(NamesInInputOrder, LinksSharingANameAreNumberedInInputOrder) {
    constexpr int kLinks = 50;
    // The sizes differ by id, so each numbered name can be matched to the link whose file it
    // holds.
    const auto sizeOf = [](int id) { return 3000 + static_cast<std::uint64_t>(id) * 7; };
    SiteStandIn site;
    std::mutex lock;
    std::condition_variable changed;
    int laterLookups = 0;
    // Links 5 to 50 get plain lookup replies. Only links 1 to 4 go through the handler below.
    for (int id = 1; id <= kLinks; ++id) {
        const std::string name = std::to_string(id);
        const std::string reply = SoundReply({{"soundurl_128", "f/" + name}});
        site.SetFile("/f/" + name, Reply::Generated(sizeOf(id)));
        if (id > 4) {
            site.SetSoundReply(name, reply);
            continue;
        }
        // The handler runs on the server's threads while the test thread waits in RunCommand, so
        // lock, changed and laterLookups are shared by reference. id and reply are copied because
        // the loop's variables go away.
        site.SetLookupHandler(name, [&, id, reply](std::size_t) {
            std::unique_lock guard(lock);
            // Link 1's lookup is answered only after the three others have counted themselves, or
            // after 20 s, so it finishes last among the first four.
            if (id == 1) {
                changed.wait_for(guard, std::chrono::seconds(20),
                                 [&] { return laterLookups == 3; });
            } else {
                ++laterLookups;
                changed.notify_all();
            }
            // Every link's lookup offers only the 128 member, at "/f/<id>".
            return Reply::Http(200, "OK", reply);
        });
    }
    std::string input;
    // The fifty links arrive on standard input, one per line, through "-i -".
    for (int id = 1; id <= kLinks; ++id) input += std::to_string(id) + "\n";
    TemporaryDirectory directory;
    const CommandResult result =
        RunCommand({.argv = Command(site, {"--json", "-j", "4", "-o", "{bitrate}.{ext}", "-d",
                                           directory.path(), "-i", "-"}),
                    .input = input});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    {
        const std::lock_guard guard(lock);
        // All three later lookups came while link 1 waited, so link 1's lookup really did end
        // after theirs.
        EXPECT_EQ(laterLookups, 3);
    }
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLinks));
    for (int id = 1; id <= kLinks; ++id) {
        // Link 1 gets the plain "128.MP3" and link n gets "128 (n).MP3", even though links 2 to 4
        // finished their lookups first.
        const std::string expected = id == 1 ? "128.MP3" : "128 (" + std::to_string(id) + ").MP3";
        const json& line = lines[static_cast<std::size_t>(id - 1)];
        EXPECT_EQ(line.value("saved", ""), (directory.path() / expected).string()) << line;
        EXPECT_TRUE(HoldsGeneratedFrom(directory.path() / expected, 0, sizeOf(id)));
    }
    EXPECT_EQ(EntriesOf(directory.path()).size(), static_cast<std::size_t>(kLinks));
}

// Under the default names links of different ids never share a name: the second link's file is
// saved while the first link's lookup still waits.
TEST(NamesInInputOrder, ASlowLookupHoldsUpNoSaveOfAnotherId) {
    SiteStandIn site;
    std::mutex lock;
    std::condition_variable changed;
    bool secondFileAsked = false;
    bool firstAnsweredAfterIt = false;
    // Link 2 is looked up normally. Link 1's lookup handler answers only once link 2's file has
    // been requested.
    site.SetSound("2", {{"soundurl_128", "f/2"}});
    site.SetLookupHandler("1", [&](std::size_t) {
        std::unique_lock guard(lock);
        // wait_for with a predicate returns false after 20 s without the flag, so the flag records
        // whether the order really happened.
        firstAnsweredAfterIt =
            changed.wait_for(guard, std::chrono::seconds(20), [&] { return secondFileAsked; });
        return Reply::Http(200, "OK", SoundReply({{"soundurl_128", "f/1"}}));
    });
    // Every file request gets 2000 generated bytes. Link 2's also sets the flag that releases link
    // 1's lookup.
    site.SetHandler([&](const RecordedRequest& request) {
        if (request.target == "/f/2") {
            const std::lock_guard guard(lock);
            secondFileAsked = true;
            changed.notify_all();
        }
        return Reply::Generated(2000);
    });
    TemporaryDirectory directory;
    const CommandResult result =
        RunCommand({.argv = Command(site, {"--json", "-d", directory.path(), "1", "2"})});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    {
        const std::lock_guard guard(lock);
        EXPECT_TRUE(firstAnsweredAfterIt);
    }
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string saved = lines[i].value("saved", "");
        // Each default name starts with its link's id, so different ids never compete for a name.
        EXPECT_TRUE(
            fs::path(saved).filename().string().starts_with(std::to_string(i + 1) + "-128BT----"))
            << lines[i];
    }
}

// --- Failures ----------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    // The single link of the run. It comes last on the command line.
    std::string link;
    // Prepares the site. An empty function leaves it without any sound, so its lookup is answered
    // by an error page.
    std::function<void(SiteStandIn&)> setUp;
    // Options placed ahead of --json, such as a bitrate that the site cannot offer.
    std::vector<std::string> extraArgs;
    std::string reason;  // the JSON "error"
    std::string shown;   // the line on standard error after the link
    // False where the link itself cannot be parsed, so its JSON line carries no "id".
    bool idKnown;
};

class FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, ReportsTheReasonAndLeavesNothing) {
    const FailureCase& c = GetParam();
    SiteStandIn site;
    c.setUp(site);
    TemporaryDirectory directory;
    std::vector<std::string> args = c.extraArgs;
    // --json, -d and the directory come after the case's extra options, and the link comes last.
    for (const std::string& arg :
         {std::string("--json"), std::string("-d"), directory.path().string(), c.link}) {
        args.push_back(arg);
    }
    const CommandResult result = RunCommand({.argv = Command(site, args)});
    ASSERT_TRUE(result.exited);
    // Any failed link makes the run exit with 1.
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u);
    json expected = {{"link", c.link}};
    if (c.idKnown) expected["id"] = "4242";
    expected["error"] = c.reason;
    EXPECT_EQ(lines[0], expected);
    // Standard error must hold exactly one line ahead of the summary, "<link>：<shown>", and the
    // counts line must name the reason with its count.
    EXPECT_EQ(
        BeforeSummary(result.err, "共 1 个链接：已保存 0 个，失败 1 个（“" + c.reason + "” 1 个）"),
        c.link + "：" + c.shown + "\n");
    // Even a body cut halfway must leave no partial file behind.
    EXPECT_TRUE(EntriesOf(directory.path()).empty());
}

const std::map<std::string, std::string> kOnly64 = {{"soundurl_64", "64.mp3"}};

// Download failures follow the fixed text with the reason directly, while the others put a space
// before it. A parse failure never reaches the site. Both "?id=" in a query and "#id" with no "="
// are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTest,
    ::testing::Values(FailureCase{"file_not_found",
                                  "4242",
                                  [](SiteStandIn& s) { s.SetSound("4242", kOnly64); },
                                  {},
                                  "HTTP 404",
                                  "下载失败！~呜呜呜HTTP 404",
                                  true},
                      FailureCase{"cut_body",
                                  "4242",
                                  [](SiteStandIn& s) {
                                      // The headers promise 100000 bytes, only 40000 come, and the
                                      // server closes the connection.
                                      s.SetSound("4242", kOnly64);
                                      s.SetFile("/64.mp3",
                                                Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: "
                                                           "100000\r\nConnection: close\r\n\r\n")
                                                    .Then(std::string(40000, 'x')));
                                  },
                                  {},
                                  "网络中断",
                                  "下载失败！~呜呜呜网络中断",
                                  true},
                      FailureCase{"empty_body",
                                  "4242",
                                  [](SiteStandIn& s) {
                                      // A 200 with an empty body is still a failure, not an empty
                                      // file.
                                      s.SetSound("4242", kOnly64);
                                      s.SetFile("/64.mp3", Reply::Http(200, "OK", ""));
                                  },
                                  {},
                                  "没有数据",
                                  "下载失败！~呜呜呜没有数据",
                                  true},
                      FailureCase{"chosen_bitrate_unavailable",
                                  "4242",
                                  [](SiteStandIn& s) { s.SetSound("4242", kOnly64); },
                                  {"-b", "128"},
                                  "该码率不可用",
                                  "该码率不可用！~呜呜呜 该码率不可用",
                                  true},
                      FailureCase{"nothing_available_for_best",
                                  "4242",
                                  [](SiteStandIn& s) {
                                      // Only the source member is offered, and best does not fall
                                      // back to it.
                                      s.SetSound("4242", {{"soundurl", "s.mp3"}});
                                  },
                                  {},
                                  "没有可用的码率",
                                  "没有可用的码率！~呜呜呜 没有可用的码率",
                                  true},
                      FailureCase{"lookup_answered_by_an_error_page",
                                  "4242",
                                  [](SiteStandIn&) {},
                                  {},
                                  "查询失败：HTTP 404",
                                  "查询失败！~呜呜呜 查询失败：HTTP 404",
                                  true},
                      FailureCase{
                          "lookup_answered_with_a_page_that_is_not_json",
                          "4242",
                          [](SiteStandIn& s) { s.SetSoundReply("4242", "<html>busy</html>"); },
                          {},
                          "查询回复无法识别",
                          "查询失败！~呜呜呜 查询回复无法识别",
                          true},
                      FailureCase{"link_without_id_marker",
                                  "https://www.site.example/sound?id=4242",
                                  [](SiteStandIn&) {},
                                  {},
                                  "链接中没有 #id",
                                  "输入错误！~呜呜呜 链接中没有 #id",
                                  false},
                      FailureCase{"empty_id",
                                  "https://www.site.example/sound#id",
                                  [](SiteStandIn&) {},
                                  {},
                                  "链接中的声音 ID 为空",
                                  "输入错误！~呜呜呜 链接中的声音 ID 为空",
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Redirects ---------------------------------------------------------------------------------

// A lookup or a save follows a redirect only to the site's hosts: the host that answered (a
// relative Location), or the site's other host on its own port. A redirect to another port of the
// machine fails the link with its reason, and that port is never asked.
struct RedirectCase {
    const char* name;
    bool lookupMoved;     // else the file is moved
    int target;           // 0 another port of the machine, 1 relative, 2 the site's other host
    const char* reason;   // the JSON "error"; nullptr when the file is saved
    const char* message;  // the line on standard error after the link, when it fails
};

class RedirectTest : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectTest, FollowedOnlyToTheSitesHosts) {
    const RedirectCase& c = GetParam();
    // For targets 0 and 1, files serves both the lookup and the file. For target 2 the lookup goes
    // to api, and the move crosses between the two hosts.
    SiteStandIn files;  // the static host, and the API host too unless the move is between the two
    SiteStandIn api;
    // This server answers any path with a file. Its request count must stay 0 in every case.
    TestHttpServer elsewhere([](const RecordedRequest&) { return Reply::Generated(5000); });
    // service receives --api-host. It is api only when the move crosses hosts.
    SiteStandIn& service = c.target == 2 ? api : files;
    // The host a target-2 move points at: files when the lookup moves, api when the file moves.
    const SiteStandIn& other = c.lookupMoved ? files : api;
    // The array is indexed by target: 0 is an absolute URL on another port of this machine, 1 is
    // relative, and 2 is the other host's absolute URL.
    const std::string locations[] = {elsewhere.Url("/moved"), "/moved", other.Url("/moved")};
    const Reply moved = Reply::Http(302, "Found", "moved", {{"Location", locations[c.target]}});
    // Both hosts answer "/moved" with what the moved request expects, so a followed redirect
    // succeeds wherever it lands.
    for (SiteStandIn* site : {&files, &api}) {
        site->SetFile("/moved", c.lookupMoved ? Reply::Http(200, "OK", SoundReply(kOnly64))
                                              : Reply::Generated(5000));
    }
    if (c.lookupMoved) {
        // The lookup path is answered directly with the 302, and the file it leads to is served
        // normally on files.
        service.SetFile("/sound/getsound?soundid=4242", moved);
        files.SetFile("/64.mp3", Reply::Generated(5000));
    } else {
        // The lookup is normal on service, and the file request is answered with the 302.
        service.SetSound("4242", kOnly64);
        files.SetFile("/64.mp3", moved);
    }
    TemporaryDirectory directory;
    // argv is built by hand, so the API host and the static host can be named separately.
    const std::vector<std::string> argv{QUBRELO_GET_PATH,
                                        "--api-host",
                                        service.HostPort(),
                                        "--static-host",
                                        files.HostPort(),
                                        "--json",
                                        "-d",
                                        directory.path().string(),
                                        "4242"};

    const CommandResult result = RunCommand({.argv = argv});

    ASSERT_TRUE(result.exited);
    // Even a refused redirect must not be tried once: the other port never sees a request.
    EXPECT_EQ(elsewhere.RequestCount(), 0u);
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    // A followed redirect saves the 5000 bytes that "/moved" serves.
    if (c.reason == nullptr) {
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::set<std::string> entries = EntriesOf(directory.path());
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(HoldsGeneratedFrom(directory.path() / *entries.begin(), 0, 5000));
        return;
    }
    // A refused redirect fails the link with exit 1, a JSON line that keeps the id, and nothing on
    // disk.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(lines[0], json({{"link", "4242"}, {"id", "4242"}, {"error", c.reason}}));
    EXPECT_NE(result.err.find(std::string("4242：") + c.message), std::string::npos) << result.err;
    EXPECT_TRUE(EntriesOf(directory.path()).empty());
}

// Three cases move the save and three move the lookup. In each group only the move to another port
// fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectTest,
    ::testing::Values(RedirectCase{"save_to_another_port", false, 0, "跳转到站外地址",
                                   "下载失败！~呜呜呜跳转到站外地址"},
                      RedirectCase{"save_relative_on_the_static_host", false, 1, nullptr, nullptr},
                      RedirectCase{"save_to_the_api_host", false, 2, nullptr, nullptr},
                      RedirectCase{"lookup_to_another_port", true, 0, "查询失败：跳转到站外地址",
                                   "查询失败！~呜呜呜 查询失败：跳转到站外地址"},
                      RedirectCase{"lookup_relative_on_the_api_host", true, 1, nullptr, nullptr},
                      RedirectCase{"lookup_to_the_static_host", true, 2, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// libcurl is opened at the first transfer: where it cannot be, every link fails with the
// loader's reason on standard error, and the command still ends normally.
TEST(MissingLibcurl, EveryLinkFailsWithTheReasonAndNothingIsSaved) {
    SiteStandIn site;
    site.SetSound("4242", kOnly64);
    site.SetFile("/64.mp3", Reply::Generated(5000));
    TemporaryDirectory libraries;
    // The dynamic loader searches LD_LIBRARY_PATH first, so it finds this file, which is not an
    // ELF library, and fails to load it.
    std::ofstream(libraries.path() / "libcurl.so.4") << "not a shared library";
    TemporaryDirectory directory;
    const CommandResult result =
        RunCommand({.argv = Command(site, {"-d", directory.path().string(), "4242", "4243"}),
                    .environment = {"LD_LIBRARY_PATH=" + libraries.path().string()}});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 1);
    // The loader's reason appears on standard error.
    EXPECT_NE(result.err.find("libcurl could not be loaded"), std::string::npos) << result.err;
    // Not even the lookups reach the site, so they too wait on libcurl.
    EXPECT_EQ(site.RequestCount(), 0u);
    EXPECT_TRUE(EntriesOf(directory.path()).empty());
}

TEST(BadLinkAmongGoodOnes, FailsAloneAndTheOthersAreSaved) {
    SiteStandIn site;
    for (const std::string id : {"1", "3"}) {
        site.SetSound(id, {{"soundurl_128", id + ".mp3"}});
        // id.size() is 1 for both ids, so both files are 1001 bytes.
        site.SetFile("/" + id + ".mp3", Reply::Generated(1000 + id.size()));
    }
    TemporaryDirectory directory;
    const CommandResult result = RunCommand(
        {.argv = Command(site, {"--json", "-d", directory.path(), "1", "not a link", "3"})});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["id"], "1");
    EXPECT_TRUE(lines[0].contains("saved"));
    // The failed link's line has no "id" and keeps its input place, second of three.
    EXPECT_EQ(lines[1], json({{"link", "not a link"}, {"error", "链接中没有 #id"}}));
    EXPECT_EQ(lines[2]["id"], "3");
    EXPECT_TRUE(lines[2].contains("saved"));
    EXPECT_EQ(EntriesOf(directory.path()).size(), 2u);
    EXPECT_NE(result.err.find("not a link：输入错误！~呜呜呜 链接中没有 #id"), std::string::npos)
        << result.err;
}

// --- Input -------------------------------------------------------------------------------------

TEST(LinksFromStandardInput, SkipsBlankAndCommentLinesAndKeepsTheOrder) {
    SiteStandIn site;
    // Sounds with no members list as unavailable and still succeed, which is enough to check the
    // order.
    for (const std::string id : {"10", "20", "30"}) site.SetSound(id, {});
    // Blank lines (CR LF included) and lines whose first non-blank character is '#' are skipped. "
    // 20 " is trimmed to "20", and the URL loses its trailing CR.
    const std::string input =
        "\n# a comment\n   20  \n\r\n  # indented comment\nhttp://site.example/s#id=30\r\n";
    const CommandResult result =
        RunCommand({.argv = Command(site, {"-l", "--json", "10", "-i", "-"}), .input = input});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["link"], "10");
    EXPECT_EQ(lines[1]["link"], "20");
    // The echoed link keeps no trailing CR.
    EXPECT_EQ(lines[2]["link"], "http://site.example/s#id=30");
    EXPECT_EQ(lines[2]["id"], "30");
}

// A line that cannot be a link fails alone, with its reason; it is neither echoed whole nor cut
// into a link of another sound.
struct BadLineCase {
    const char* name;
    // The bad input line. It is placed between links 1 and 3.
    std::string line;
    // The exact JSON "link" of the failed line: cut with "…" when the line is too long, whole
    // otherwise.
    std::string shown;  // the JSON "link"
    std::string reason;
};

class BadInputLineTest : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(BadInputLineTest, FailsAloneAndTheNextLinkGoesOn) {
    const BadLineCase& c = GetParam();
    SiteStandIn site;
    // 42 and 43 are known sounds, so a bad line cut down to one of them would show up as a lookup,
    // and LookupsOf checks there is none.
    for (const std::string id : {"1", "3", "42", "43"}) site.SetSound(id, {});
    const CommandResult result = RunCommand(
        {.argv = Command(site, {"-l", "--json", "-i", "-"}), .input = "1\n" + c.line + "\n3\n"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 3u) << result.out;
    EXPECT_EQ(lines[0]["id"], "1");
    EXPECT_TRUE(lines[0].contains("available"));
    EXPECT_EQ(lines[1], json({{"link", c.shown}, {"error", c.reason}}));
    EXPECT_EQ(lines[2]["id"], "3");
    EXPECT_TRUE(lines[2].contains("available"));
    EXPECT_NE(result.err.find("输入错误！~呜呜呜 " + c.reason), std::string::npos) << result.err;
    // Standard error stays under 4096 bytes, so a 70 KiB line is not echoed whole there.
    EXPECT_LT(result.err.size(), 4096u);
    EXPECT_EQ(site.LookupsOf("42"), 0u);
    EXPECT_EQ(site.LookupsOf("43"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputLineTest,
    ::testing::Values(
        BadLineCase{"line_over_64_kib", "http://site.example/s#id=" + std::string(70 * 1024, '4'),
                    "http://site.example/s#id=" + std::string(200 - 25, '4') + "…", "链接过长"},
        BadLineCase{"zero_byte_after_the_id", std::string("http://site.example/s#id=42\0 43", 31),
                    std::string("http://site.example/s#id=42\0 43", 31), "链接含有空字符"},
        BadLineCase{"zero_byte_in_a_bare_id", std::string("43\0", 3), std::string("43\0", 3),
                    "链接含有空字符"}),
    [](const auto& info) { return std::string(info.param.name); });

// Controls in links reach standard error escaped, so a list cannot retitle the terminal, move
// its cursor or start a line of its own; standard output stays exact JSON.
TEST(ControlsInLinks, ShowEscapedOnStandardErrorAndExactInJson) {
    SiteStandIn site;  // knows no sound: every link fails and is named on standard error
    // The links carry ESC and BEL (a title sequence), a cursor move with CR that fakes a
    // finished-link line, the two-byte UTF-8 C1 CSI, and DEL. The literal is split after "\x9b"
    // because a C++ hex escape would swallow the following "2".
    const std::vector<std::string> links = {"http://site.example/s#id=1\x1b]0;owned\x07",
                                            "\x1b[2A\x1b[2K\r完成：9",
                                            "s#id=2\xc2\x9b"
                                            "2J",
                                            "s#id=3\x7f"};
    std::string input;
    for (const std::string& link : links) input += link + "\n";
    const CommandResult result =
        RunCommand({.argv = Command(site, {"--json", "-i", "-"}), .input = input});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 1);
    // Neither stream may carry a raw control byte. On standard output that means the JSON writer
    // escapes even DEL and U+009B, which plain JSON allows raw.
    for (const std::string_view raw : {"\x1b", "\x07", "\r", "\xc2\x9b", "\x7f"}) {
        EXPECT_EQ(result.err.find(raw), std::string::npos)
            << ::testing::PrintToString(std::string(raw)) << " in " << result.err;
        EXPECT_EQ(result.out.find(raw), std::string::npos)
            << ::testing::PrintToString(std::string(raw)) << " in " << result.out;
    }
    // On standard error each control byte shows as "\x" and two lower-case hex digits: CR becomes
    // "\x0d", and the C1 character becomes its two UTF-8 bytes. Each link is followed by the "："
    // separator.
    for (const char* shown : {"s#id=1\\x1b]0;owned\\x07：", "\\x1b[2A\\x1b[2K\\x0d完成：9：",
                              "s#id=2\\xc2\\x9b2J：", "s#id=3\\x7f："}) {
        EXPECT_NE(result.err.find(shown), std::string::npos) << shown << " not in " << result.err;
    }
    // With CR escaped, no line can begin with the faked finished-link text.
    std::istringstream errLines(result.err);
    for (std::string line; std::getline(errLines, line);) {
        EXPECT_FALSE(line.starts_with("完成：")) << "a faked line: " << line;
    }
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), links.size());
    // After JSON decoding, every link equals its input bytes exactly.
    for (std::size_t i = 0; i < links.size(); ++i) EXPECT_EQ(lines[i]["link"], links[i]);
}

// The input is read as it comes: the first link is saved while the pipe is still open.
TEST(LinksFromAPipe, TheFirstIsSavedBeforeTheInputEnds) {
    SiteStandIn site;
    site.SetSound("1", {{"soundurl_64", "1.mp3"}});
    site.SetFile("/1.mp3", Reply::Generated(4000));
    TemporaryDirectory directory;
    const CommandResult result =
        RunCommand({.argv = Command(site, {"--json", "-d", directory.path(), "-i", "-"}),
                    .input = "1\n",
                    // Held open until the save is reported: reading the whole input first
                    // would wait for good (and the run's deadline fails the test).
                    .closeInputWhen = [](const CommandResult& sofar) {
                        return sofar.out.find("\"saved\"") != std::string::npos;
                    }});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u);
    // The line reports the 4000 bytes that were served.
    EXPECT_EQ(lines[0]["bytes"], 4000);
}

// Ctrl-C ends a run that is still reading its input, whether the input never ends or waits.
struct ReadingInterruptCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string seenFirst;    // on standard error, a whole line, before the interruption
    std::string firstLine;    // standard output's line of the first link
    std::string stoppedLine;  // standard error's last line before the summary
    std::string counts;       // the summary's first line
};

class InterruptWhileReading : public ::testing::TestWithParam<ReadingInterruptCase> {};

TEST_P(InterruptWhileReading, EndsWith130) {
    const ReadingInterruptCase& c = GetParam();
    SiteStandIn site;
    site.SetSound("4242", {});
    // Every case lists (-l --json), so the first link is done once its lookup returns.
    std::vector<std::string> args = {"-l", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult result =
        RunCommand({.argv = Command(site, args),
                    .input = c.input,
                    .interruptWhen =
                        [&](const CommandResult& sofar) {
                            // Only a whole line counts, so the interruption waits until the first
                            // link's line has been fully written.
                            return WholeLineWith(sofar.err, c.seenFirst).has_value();
                        },
                    .closeInputWhen = [](const CommandResult&) { return false; }});
    ASSERT_TRUE(result.exited);
    // 130 is the exit code of a run ended by Ctrl-C.
    EXPECT_EQ(result.exitCode, 130) << result.err;
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    EXPECT_NE(lines[0].dump().find(c.firstLine), std::string::npos) << lines[0];
    // Standard error before the summary must end with the first link's line followed by the
    // interruption line.
    EXPECT_TRUE(BeforeSummary(result.err, c.counts).ends_with(c.seenFirst + "\n" + c.stoppedLine))
        << result.err;
}

// /dev/zero gives an endless line of zero bytes with no newline. It fails as too long (not as a
// NUL) and counts as one link. Both interruption lines say that unread links cannot be counted,
// naming the file or standard input.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptWhileReading,
    ::testing::Values(
        ReadingInterruptCase{
            "endless_line",
            {"-i", "/dev/zero"},
            "",
            "…：输入错误！~呜呜呜 链接过长",
            "\"error\":\"链接过长\"",
            "已中断，0 个链接没有处理；链接文件 /dev/zero 中还未读取的链接无法计数\n",
            "共 1 个链接：已列出 0 个，失败 1 个（“链接过长” 1 个）"},
        ReadingInterruptCase{"pipe_left_open",
                             {"-i", "-"},
                             "4242\n",
                             "完成：4242",
                             "\"available\"",
                             "已中断，0 个链接没有处理；标准输入中还未读取的链接无法计数\n",
                             "共 1 个链接：已列出 1 个"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Retries ---------------------------------------------------------------------------------

TEST(ResumedSave, ReportsTheSizeOfTheWholeFile) {
    constexpr std::uint64_t kSize = 300000;
    SiteStandIn site;
    site.SetSound("8", {{"soundurl_64", "8.mp3"}});
    // The whole file is served as one generated body of kSize bytes.
    const GeneratedFile served{kSize, true};
    std::mutex lock;
    std::vector<std::optional<std::string>> ranges;
    // The Range header of every file request is recorded in order. The first request carries none.
    site.SetHandler([&](const RecordedRequest& request) {
        const std::lock_guard guard(lock);
        ranges.push_back(request.Header("Range"));
        // The first answer is cut after a third; the rest comes as a 206.
        return ranges.size() == 1 ? served.Serve(request, kSize / 3) : served.Serve(request);
    });
    TemporaryDirectory directory;
    const CommandResult result =
        RunCommand({.argv = Command(site, {"--json", "-d", directory.path(), "8"})});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    {
        const std::lock_guard guard(lock);
        ASSERT_EQ(ranges.size(), 2u);
        // The resumed request starts right after the 100000 bytes already written.
        EXPECT_EQ(ranges[1], "bytes=" + std::to_string(kSize / 3) + "-");
    }
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u);
    const std::string saved = lines[0]["saved"];
    EXPECT_TRUE(HoldsGeneratedFrom(saved, 0, kSize));
    // "bytes" is the whole 300000 of the file, not only the 200000 that the second answer carried.
    EXPECT_EQ(lines[0]["bytes"], fs::file_size(saved));
}

TEST(LookupRetry, AServerErrorIsTriedAgain) {
    SiteStandIn site;
    // The first lookup of id 5 gets a 500 and the next gets the sound. The test then expects
    // exactly two lookups, so one server error costs one retry.
    site.SetLookupHandler("5", [](std::size_t earlier) {
        return earlier == 0 ? Reply::Http(500, "Internal Server Error", "busy")
                            : Reply::Http(200, "OK", SoundReply({{"soundurl_64", "5.mp3"}}));
    });
    const CommandResult result = RunCommand({.argv = Command(site, {"-l", "--json", "5"})});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["available"]["64"], true) << lines[0];
    EXPECT_EQ(site.LookupsOf("5"), 2u);
}

// --- Usage -------------------------------------------------------------------------------------

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* messagePart;
};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, ExitsWithTwoBeforeAnyRequest) {
    SiteStandIn site;
    // Each case's arguments follow the site's own, so the error comes from the case's options or
    // their absence.
    const CommandResult result = RunCommand({.argv = Command(site, GetParam().args)});
    ASSERT_TRUE(result.exited);
    // Usage errors exit with 2 and print nothing on standard output. No request is made, so they
    // are found before any lookup.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find(GetParam().messagePart), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(site.RequestCount(), 0u);
}

// Jobs run from 1 to 16. In templates a literal brace is doubled, path separators are refused, and
// "" or ".." could give an empty name. --limit-rate takes a positive integer with k, M or G in
// base 1024. --retries takes 0 to 20, --timeout takes 1 to 3600 seconds with no unit, and each
// message ends with the rejected value verbatim.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageTest,
    ::testing::Values(
        UsageCase{"no_link", {}, "没有给出链接"},
        UsageCase{"unknown_option", {"--nope", "1"}, "未知选项"},
        UsageCase{"too_many_jobs", {"-j", "17", "1"}, "1 到 16"},
        UsageCase{"missing_directory", {"-d", "/nonexistent/dir", "1"}, "不是目录"},
        UsageCase{"missing_input_file", {"-i", "/nonexistent/list", "1"}, "无法读取链接文件"},
        UsageCase{
            "template_unknown_field", {"-o", "{song}", "1"}, "-o 的模板无效（未知字段 {song}"},
        UsageCase{"template_unclosed_brace", {"-o", "{id", "1"}, "{ 没有闭合，字面的 { 写作 {{"},
        UsageCase{"template_lone_closing_brace", {"-o", "a}", "1"}, "} 没有配对的 {"},
        UsageCase{"template_slash", {"--output", "x/{id}", "1"}, "路径分隔符"},
        UsageCase{"template_backslash", {"--output", "x\\{id}", "1"}, "路径分隔符"},
        UsageCase{"template_empty_field", {"-o", "{}", "1"}, "空字段 {}"},
        UsageCase{"template_empty", {"-o", "", "1"}, "可能给出空的文件名"},
        UsageCase{"template_dots", {"-o", "..", "1"}, "可能给出空的文件名"},
        UsageCase{"rate_zero",
                  {"--limit-rate", "0", "1"},
                  "qubrelo-get：--limit-rate 的值应为每秒字节数，正整数，可带后缀 k、M 或 G"
                  "（1024 进制，如 500k、2M）：0\n"},
        UsageCase{"rate_garbage", {"--limit-rate=fast", "1"}, "如 500k、2M）：fast\n"},
        UsageCase{"rate_overflow",
                  {"--limit-rate", "99999999999999999999k", "1"},
                  "如 500k、2M）：99999999999999999999k\n"},
        UsageCase{"retries_over_twenty",
                  {"--retries", "21", "1"},
                  "qubrelo-get：--retries 的值应为 0 到 20 的整数：21\n"},
        UsageCase{"retries_negative", {"--retries=-1", "1"}, "0 到 20 的整数：-1\n"},
        UsageCase{"timeout_zero",
                  {"--timeout", "0", "1"},
                  "qubrelo-get：--timeout 的值应为 1 到 3600 的整数（秒）：0\n"},
        UsageCase{"timeout_with_a_unit", {"--timeout=5s", "1"}, "1 到 3600 的整数（秒）：5s\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The window's settings file ----------------------------------------------------------------

void WriteSettings(const fs::path& configHome, const std::string& text) {
    // The directory is created first; otherwise the ofstream below would fail without a word.
    fs::create_directories(configHome / "qubrelo");
    std::ofstream(configHome / "qubrelo" / "qubrelo.conf") << text;
}

TEST(SettingsFile, GivesHostsAndDirectoryAndTheCommandLineComesFirst) {
    SiteStandIn site;
    site.SetSound("7", {{"soundurl_64", "7.mp3"}});
    site.SetFile("/7.mp3", Reply::Generated(3000));
    // A service that knows no sound.
    TestHttpServer fileService(
        [](const RecordedRequest&) { return Reply::Http(404, "Not Found", "no such sound"); });
    TemporaryDirectory configHome;
    TemporaryDirectory saveHere;
    TemporaryDirectory elsewhere;
    const std::string host = site.HostPort();
    // Hosts that would fail, overridden on the command line; the directory from the file.
    WriteSettings(configHome.path(), "api-host=" + fileService.HostPort() + "\nstatic-host=" +
                                         host + "\ndir=" + saveHere.path().string() + "\n");
    // argv is built without Command, so the settings file alone names the static host and the
    // directory.
    const CommandResult fromFile = RunCommand({.argv = {QUBRELO_GET_PATH, "--api-host", host, "7"},
                                               .directory = elsewhere.path(),
                                               .configHome = configHome.path()});
    ASSERT_TRUE(fromFile.exited);
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    // The save lands in the file's directory, not the working directory.
    EXPECT_EQ(EntriesOf(saveHere.path()).size(), 1u);
    EXPECT_TRUE(EntriesOf(elsewhere.path()).empty());

    // The command-line --api-host replaced the file's value, not merely came before it.
    EXPECT_EQ(fileService.RequestCount(), 0u);

    // Without the command line's host, the file's is used.
    const CommandResult fileHost =
        RunCommand({.argv = {QUBRELO_GET_PATH, "--json", "7"}, .configHome = configHome.path()});
    ASSERT_TRUE(fileHost.exited);
    EXPECT_EQ(fileHost.exitCode, 1);
    EXPECT_NE(fileHost.out.find("查询失败：HTTP 404"), std::string::npos) << fileHost.out;
    // One request only: a 404 lookup is not retried, unlike the 500 in LookupRetry.
    EXPECT_EQ(fileService.RequestCount(), 1u);
}

TEST(SettingsFile, ABadValueIsAUsageErrorNamingTheFileAndTheKey) {
    SiteStandIn site;
    TemporaryDirectory configHome;
    // A host value with a space and a slash is refused before any request.
    WriteSettings(configHome.path(), "api-host=a host/with a path\n");
    const CommandResult result =
        RunCommand({.argv = {QUBRELO_GET_PATH, "7"}, .configHome = configHome.path()});
    ASSERT_TRUE(result.exited);
    // The message names both the file and the key, and the exit code is 2, as for other usage
    // errors.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("qubrelo.conf"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("api-host"), std::string::npos) << result.err;
    EXPECT_EQ(site.RequestCount(), 0u);
}

TEST(HelpAndVersion, PrintAndExitZero) {
    // The help speaks the locale's language: English for English, Chinese for the rest.
    struct Row {
        const char* option;
        const char* lang;
        const char* start;
    };
    // C.UTF-8 still gives Chinese help. Only an English locale gives English.
    const Row rows[] = {{"--help", "C.UTF-8", "用法：qubrelo-get"},
                        {"-h", "zh_CN.UTF-8", "用法：qubrelo-get"},
                        {"--help", "en_US.UTF-8", "Usage: qubrelo-get"}};
    for (const Row& row : rows) {
        // LANGUAGE, LC_ALL and LC_MESSAGES are set empty, so LANG alone chooses the language.
        const CommandResult help =
            RunCommand({.argv = {QUBRELO_GET_PATH, row.option},
                        .environment = {std::string("LANG=") + row.lang,
                                        "LANGUAGE=", "LC_ALL=", "LC_MESSAGES="}});
        ASSERT_TRUE(help.exited);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_TRUE(help.out.starts_with(row.start)) << row.lang << ": " << help.out;
    }
    for (const char* option : {"--version", "-V"}) {
        const CommandResult version = RunCommand({.argv = {QUBRELO_GET_PATH, option}});
        ASSERT_TRUE(version.exited);
        EXPECT_EQ(version.exitCode, 0);
        // The version string is built by joining the QUBRELO_VERSION literal between adjacent
        // string literals.
        EXPECT_EQ(version.out, "qubrelo-get " QUBRELO_VERSION "\n");
    }
}

// --- Interruption ------------------------------------------------------------------------------

// A file whose first bytes arrive and whose rest never does.
Reply StalledFile() {
    // The headers promise 10000000 bytes, only 100000 arrive, and then the connection is held
    // open.
    return Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n")
        .Then(std::string(100000, 'x'))
        .ThenStall();
}

TEST(Interrupt, OnATerminalStopsTheRunningSaveAfterItsProgressShowed) {
    SiteStandIn site;
    site.SetSound("5", {{"soundurl_64", "5.mp3"}});
    site.SetFile("/5.mp3", StalledFile());
    TemporaryDirectory directory;
    // Both streams are on terminals. The interruption comes once a whole progress line shows the
    // total of 9.5 MB, which is 10000000 bytes in base 1024.
    const CommandResult result =
        RunCommand({.argv = Command(site, {"-d", directory.path(), "5"}),
                    // Both on the terminal, as in a shell: standard output through a pipe
                    // turns the progress off.
                    .errorOnTerminal = true,
                    .outputOnTerminal = true,
                    // Once the row that knows the size is drawn to its end.
                    .interruptWhen = [](const CommandResult& sofar) {
                        return WholeLineWith(sofar.err, "/ 9.5 MB").has_value();
                    }});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 130);
    // The progress row names the link and its file and says how far it got.
    const std::optional<std::string> row = WholeLineWith(result.err, "/ 9.5 MB");
    ASSERT_TRUE(row) << result.err;
    // The row names the link, "5", then after two spaces the file's default name.
    EXPECT_NE(row->find("5  5-64BT----"), std::string::npos) << *row;
    // 100000 bytes is 97.7 KB and 1% of 9.5 MB, in base 1024.
    EXPECT_NE(row->find(".MP3  已下载 97.7 KB / 9.5 MB (1%) "), std::string::npos) << *row;
    EXPECT_NE(row->find("/s  剩余 "), std::string::npos) << *row;
    // On a terminal lines end in CR LF, and the interrupted link's line comes last before the
    // summary.
    EXPECT_TRUE(BeforeSummary(result.err, "共 1 个链接：已保存 0 个，已中断 1 个", "\r\n")
                    .ends_with("已中断：5\r\n"))
        << result.err;
    // The partial file is removed when the save is interrupted.
    EXPECT_TRUE(EntriesOf(directory.path()).empty());
}

TEST(Interrupt, StartsNoOtherLinkAndReportsEveryLink) {
    SiteStandIn site;
    for (const std::string id : {"1", "2", "3"}) {
        site.SetSound(id, {{"soundurl_64", id + ".mp3"}});
        site.SetFile("/" + id + ".mp3", StalledFile());
    }
    TemporaryDirectory directory;
    const fs::path& folder = directory.path();
    // One job and three stalled files: the interruption comes once the first file's request has
    // arrived.
    const CommandResult result = RunCommand(
        {.argv = Command(site, {"--json", "-j", "1", "-d", folder, "1", "2", "3"}),
         // The first file's request has come: its save is under way.
         .interruptWhen = [&site](const CommandResult&) { return site.FileRequests() == 1; }});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 130);
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 3u);
    // Only link 1 was looked up, so only its line has an id. Links 2 and 3 were never started but
    // still get a line each.
    EXPECT_EQ(lines[0], json({{"link", "1"}, {"id", "1"}, {"error", "已中断"}}));
    EXPECT_EQ(lines[1], json({{"link", "2"}, {"error", "已中断"}}));
    EXPECT_EQ(lines[2], json({{"link", "3"}, {"error", "已中断"}}));
    // No second file was requested after the interruption.
    EXPECT_EQ(site.FileRequests(), 1u);
    EXPECT_TRUE(EntriesOf(folder).empty());
}

// --- Many links at once ------------------------------------------------------------------------

TEST(ManyLinks, EightAtOnceGetDistinctNamesAndExactBytes) {
    constexpr int kLinks = 50;
    constexpr std::size_t kJobs = 8;
    const auto sizeOf = [](int id) { return 20000 + static_cast<std::uint64_t>(id) * 997; };
    SiteStandIn site;
    // Each file request is held until eight are held together, which only parallel saves can
    // bring about, and then a moment longer, in which a ninth would show; that round then goes
    // and the next one fills. The last links, fewer than eight, go once every link has asked. So
    // the limit is reached again and again and never passed, over the whole run. A round that
    // does not fill within a deadline ends the holding, so a fault cannot hang the test.
    constexpr auto kSettle = std::chrono::milliseconds(200);
    std::mutex lock;
    std::condition_variable changed;
    std::size_t arrived = 0;
    std::size_t inFlight = 0;
    std::size_t mostInFlight = 0;
    std::size_t held = 0;    // in the round being filled
    std::size_t rounds = 0;  // filled and let go
    bool gaveUp = false;
    site.SetHandler([&](const RecordedRequest& request) {
        // Each link's 128 member is its bare id, so the file target is "/<id>".
        const int id = std::stoi(request.target.substr(1));
        {
            std::unique_lock guard(lock);
            // arrived counts every file request so far, and inFlight counts those still held in
            // this handler.
            ++arrived;
            ++inFlight;
            mostInFlight = std::max(mostInFlight, inFlight);
            // A waiter remembers its round, so a change in rounds tells it that its round was
            // released.
            const std::size_t round = rounds;
            ++held;
            changed.notify_all();
            // The eighth of a round waits kSettle for a ninth. inFlight above eight would mean the
            // limit was passed, and mostInFlight would already record it.
            if (held == kJobs) {
                changed.wait_for(guard, kSettle, [&] { return inFlight > kJobs; });
                ++rounds;
                held = 0;
                changed.notify_all();
            } else if (!changed.wait_for(guard, std::chrono::seconds(20), [&] {
                           return rounds != round || arrived == static_cast<std::size_t>(kLinks) ||
                                  gaveUp;
                       })) {
                gaveUp = true;
                changed.notify_all();
            }
            // The count drops before the body is served, so inFlight measures requests held here,
            // not transfers.
            --inFlight;
        }
        return Reply::Generated(sizeOf(id));
    });
    std::string input;
    for (int id = 1; id <= kLinks; ++id) {
        site.SetSound(std::to_string(id), {{"soundurl_128", std::to_string(id)}});
        // Each link carries a query with "x=" and takes its id from the fragment.
        input += "http://site.example/sound?x=" + std::to_string(id) + "#id=" + std::to_string(id) +
                 "\n";
    }
    TemporaryDirectory directory;
    const CommandResult result = RunCommand(
        {.argv = Command(site, {"--json", "--jobs", "8", "-d", directory.path(), "-i", "-"}),
         .input = input});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    {
        const std::lock_guard guard(lock);
        EXPECT_FALSE(gaveUp) << "a round of " << kJobs << " never filled";
        // 50 / 8 gives exactly 6 full rounds.
        EXPECT_EQ(rounds, static_cast<std::size_t>(kLinks) / kJobs);
        // Exactly eight: the limit was reached, and it was never passed.
        EXPECT_EQ(mostInFlight, kJobs);
    }
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLinks));
    std::set<std::string> saved;
    for (int id = 1; id <= kLinks; ++id) {
        const json& line = lines[static_cast<std::size_t>(id - 1)];
        ASSERT_EQ(line["id"], std::to_string(id)) << line;
        ASSERT_TRUE(line.contains("saved")) << line;
        const std::string path = line["saved"];
        EXPECT_EQ(line["bytes"], sizeOf(id));
        EXPECT_TRUE(HoldsGeneratedFrom(path, 0, sizeOf(id)));
        saved.insert(path);
    }
    // The fifty saved paths are all distinct, since the default names differ by id.
    EXPECT_EQ(saved.size(), static_cast<std::size_t>(kLinks));
    EXPECT_EQ(EntriesOf(directory.path()).size(), static_cast<std::size_t>(kLinks));
}

// The lookups and saves of a run reuse their connections: each host gets at most one connection
// per job, where every request used to open its own.
TEST(ManyLinks, FourJobsKeepAConnectionEachPerHost) {
    constexpr int kLinks = 40;
    constexpr std::size_t kJobs = 4;
    const auto sizeOf = [](int id) { return 30000 + static_cast<std::uint64_t>(id) * 991; };
    // Servers that keep a connection open when the request asks, as HTTP says.
    const auto kept = [](const RecordedRequest& request) {
        return request.AsksToKeepAlive() ? HeaderList{{"Connection", "keep-alive"}} : HeaderList{};
    };
    // Two stand-ins: the API host and the static host apart, each counting its connections.
    SiteStandIn api;
    // Every lookup is answered with a sound whose 128 member is the looked-up id, so files sees
    // "/<id>".
    api.SetHandler([&](const RecordedRequest& request) {
        return Reply::Http(200, "OK",
                           SoundReply({{"soundurl_128", SiteStandIn::LookupId(request)}}),
                           kept(request));
    });
    SiteStandIn files;
    files.SetHandler([&](const RecordedRequest& request) {
        return Reply::Generated(sizeOf(std::stoi(request.target.substr(1))), 200, kept(request));
    });
    std::string input;
    for (int id = 1; id <= kLinks; ++id) input += std::to_string(id) + "\n";
    TemporaryDirectory directory;
    // The two hosts are named separately, so each server counts only its own connections.
    const CommandResult result = RunCommand(
        {.argv = {QUBRELO_GET_PATH, "--api-host", api.HostPort(), "--static-host", files.HostPort(),
                  "--json", "--jobs", std::to_string(kJobs), "-d", directory.path(), "-i", "-"},
         .input = input});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLinks));
    for (int id = 1; id <= kLinks; ++id) {
        const json& line = lines[static_cast<std::size_t>(id - 1)];
        ASSERT_TRUE(line.contains("saved")) << line;
        EXPECT_TRUE(HoldsGeneratedFrom(line["saved"].get<std::string>(), 0, sizeOf(id)));
    }
    // One request per link on each host, so no request was repeated.
    EXPECT_EQ(api.RequestCount(), static_cast<std::size_t>(kLinks));
    EXPECT_EQ(files.RequestCount(), static_cast<std::size_t>(kLinks));
    // At most four connections for forty requests means each connection carried ten requests on
    // average.
    EXPECT_LE(api.ConnectionCount(), kJobs);
    EXPECT_LE(files.ConnectionCount(), kJobs);
}

// --- Rate cap ----------------------------------------------------------------------------------

// Saves that run at once share one cap: each still arrives whole, and a stop while they wait for
// it ends the run as at any other time. (How close the run keeps to the rate is measured by
// bench_get_rate, not here.)
TEST(RateCap, LinksRunningAtOnceAreSavedWholeAndCtrlCStillStopsThem) {
    constexpr int kLinks = 8;
    const auto sizeOf = [](int id) { return 20000 + static_cast<std::uint64_t>(id) * 997; };
    SiteStandIn site;
    std::string input;
    for (int id = 1; id <= kLinks; ++id) {
        const std::string name = std::to_string(id);
        site.SetSound(name, {{"soundurl_64", name + ".mp3"}});
        site.SetFile("/" + name + ".mp3", Reply::Generated(sizeOf(id)));
        input += name + "\n";
    }
    TemporaryDirectory directory;
    // 256k is 262144 bytes a second. The eight files total 195892 bytes, so the capped run still
    // ends quickly.
    const CommandResult capped =
        RunCommand({.argv = Command(site, {"--json", "-j", "4", "--limit-rate", "256k", "-d",
                                           directory.path(), "-i", "-"}),
                    .input = input});
    ASSERT_TRUE(capped.exited);
    EXPECT_EQ(capped.exitCode, 0) << capped.err;
    const std::vector<json> lines = JsonLines(capped.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLinks));
    for (int id = 1; id <= kLinks; ++id) {
        const json& line = lines[static_cast<std::size_t>(id - 1)];
        ASSERT_TRUE(line.contains("saved")) << line;
        EXPECT_TRUE(HoldsGeneratedFrom(line["saved"].get<std::string>(), 0, sizeOf(id)));
        EXPECT_EQ(line["bytes"], sizeOf(id));
    }

    // At a byte a second every save is held by the cap when the run is interrupted.
    TemporaryDirectory stopped;
    const CommandResult interrupted =
        RunCommand({.argv = Command(site, {"--json", "-j", "4", "--limit-rate", "1", "-d",
                                           stopped.path(), "-i", "-"}),
                    .input = input,
                    .interruptWhen = [&](const CommandResult&) { return site.FileRequests() >= 4; },
                    .deadline = std::chrono::seconds(30)});
    ASSERT_TRUE(interrupted.exited) << interrupted.err;
    EXPECT_EQ(interrupted.exitCode, 130) << interrupted.err;
    // No partial file is left by the saves held at the cap.
    EXPECT_TRUE(EntriesOf(stopped.path()).empty());
    // Every line that was written reports the interruption. The number of lines is not checked.
    for (const json& line : JsonLines(interrupted.out)) EXPECT_EQ(line["error"], "已中断") << line;
}

// --- Time-out ----------------------------------------------------------------------------------

// A stand-in that stalls, the lookup or the file, is given up after --timeout's seconds, well
// before the 30 s and 60 s a run without it waits: the run's deadline lies between them.
TEST(TimeOut, AStalledLookupOrSaveFailsAfterTheSecondsGiven) {
    struct Row {
        const char* name;
        bool lookupStalls;
        const char* error;
    };
    const Row rows[] = {{"stalled lookup", true, "查询失败：服务器超时"},
                        {"stalled save", false, "服务器超时"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SiteStandIn site;
        if (row.lookupStalls) {
            // The raw reply is empty and then stalls, so the lookup gets no byte at all.
            site.SetFile("/sound/getsound?soundid=6", std::move(Reply::Raw("").ThenStall()));
        } else {
            site.SetSound("6", {{"soundurl_64", "6.mp3"}});
            site.SetFile("/6.mp3", StalledFile());
        }
        TemporaryDirectory directory;
        const CommandResult result =
            RunCommand({.argv = Command(site, {"--json", "--timeout", "1", "--retries", "0", "-d",
                                               directory.path(), "6"}),
                        .deadline = std::chrono::seconds(20)});
        ASSERT_TRUE(result.exited) << result.err;
        EXPECT_EQ(result.exitCode, 1) << result.err;
        const std::vector<json> lines = JsonLines(result.out);
        ASSERT_EQ(lines.size(), 1u) << result.out;
        EXPECT_EQ(lines[0]["error"], row.error) << lines[0];
        // A stalled lookup is the only request. A stalled save follows its lookup, making two, and
        // neither is repeated.
        EXPECT_EQ(site.RequestCount(), row.lookupStalls ? 1u : 2u);
        EXPECT_TRUE(EntriesOf(directory.path()).empty());
    }
}

}  // namespace
}  // namespace qubrelo::testing
