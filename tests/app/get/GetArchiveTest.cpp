#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/get/Archive.h"
#include "tests/app/get/CommandRun.h"
#include "tests/app/get/SavedRun.h"
#include "tests/platform/http/SiteStandIn.h"
#include "tests/platform/http/TestServer.h"

namespace qubrelo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Where two sites' lookups wait for each other. It outlives both sites, whose servers' threads
// reach it, so it is declared before them.
class Meeting {
  public:
    // Returns once both sides have come, or after 20 s.
    void Arrive(int side) {
        std::unique_lock guard(lock_);
        arrived_[side] = true;
        // Notifies before waiting, so a side that is already waiting sees this arrival. The
        // predicate makes the wait return at once when the other side came first, and the 20 s
        // bound lets a lone side go on rather than hang the test.
        changed_.notify_all();
        changed_.wait_for(guard, std::chrono::seconds(20),
                          [this] { return arrived_[0] && arrived_[1]; });
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    // Never reset: once both sides have arrived, every later lookup on either site passes straight
    // through.
    bool arrived_[2] = {false, false};  // under lock_
};

// A site whose every sound offers the same bitrates. Counts the lookups and the file requests.
class ArchiveSite {
  public:
    explicit ArchiveSite(std::vector<std::string> bitrates) : bitrates_(std::move(bitrates)) {
        // The handler runs on the server's threads and reaches bitrates_, meeting_ and side_
        // through this, which is why site_ is declared after them.
        site_.SetHandler([this](const RecordedRequest& request) { return Answer(request); });
    }

    // Each lookup is answered only once the other side's site has had one too (at most 20 s):
    // two runs, one on each site, then surely work side by side.
    void MeetAt(Meeting& meeting, int side) {
        // Under the lock the handler takes, so its thread sees the meeting whole.
        const std::lock_guard guard(lock_);
        meeting_ = &meeting;
        // Until this is called, meeting_ stays null and lookups are answered at once.
        side_ = side;
    }
    std::vector<std::string> HostArgs() const { return site_.Args(); }
    // These counters are what the tests compare with a case's lookups and with the number of saved
    // files.
    std::size_t Lookups() const { return site_.Lookups(); }
    std::size_t FileRequests() const { return site_.FileRequests(); }

  private:
    Reply Answer(const RecordedRequest& request) {
        // Every request that is not a lookup gets a file, whatever its path: 3000 generated bytes,
        // the size the tests check each saved file against with HoldsGeneratedFrom(…, 0, 3000).
        if (!SiteStandIn::IsLookup(request)) {
            // Slow enough that the saves of two runs overlap.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return Reply::Generated(3000);
        }
        Meeting* meeting = nullptr;
        int side = 0;
        {
            const std::lock_guard guard(lock_);
            meeting = meeting_;
            side = side_;
        }
        if (meeting != nullptr) meeting->Arrive(side);
        json sound = json::object();
        for (const std::string& bitrate : bitrates_) {
            // "source" becomes the plain "soundurl" key and any other bitrate a suffixed one;
            // {"64", "128"} gives {"soundurl_64": "f/64.mp3", "soundurl_128": "f/128.mp3"}.
            sound[bitrate == "source" ? "soundurl" : "soundurl_" + bitrate] =
                "f/" + bitrate + ".mp3";
        }
        // The lookup answer's shape: {"code": 0, "info": {"sound": {...}}}, sent as status 200.
        return Reply::Http(200, "OK", json{{"code", 0}, {"info", {{"sound", sound}}}}.dump());
    }

    const std::vector<std::string> bitrates_;
    std::mutex lock_;
    Meeting* meeting_ = nullptr;  // under lock_
    int side_ = 0;                // under lock_
    SiteStandIn site_;            // last: it stops before what its handler reads goes
};

// The id goes in raw after "#id=", spaces and control bytes included; the command's JSON line
// echoes this text as "link".
std::string Link(const std::string& id) { return "https://www.site.example/sound/player#id=" + id; }

std::optional<std::string> ContentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // nullopt when the file cannot be opened, which is how a case's after of nullopt checks that
    // the run made no archive.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& content) {
    // Binary mode, so bytes such as "\r\n" and a leading BOM reach the file unchanged.
    std::ofstream(path, std::ios::binary) << content;
}

// "{archive}" and "{dir}" in text stand for the archive's path and the run's folder.
std::string Filled(std::string text, const fs::path& archive, const fs::path& directory) {
    for (const auto& [field, value] :
         {std::pair<std::string, std::string>{"{archive}", archive.string()},
          std::pair<std::string, std::string>{"{dir}", directory.string()}}) {
        // The search resumes after the inserted value, so a value holding the placeholder is not
        // expanded again; with the folder at /t, "{dir}/missing/archive.txt" becomes
        // "/t/missing/archive.txt".
        for (std::size_t at = text.find(field); at != std::string::npos;
             at = text.find(field, at + value.size())) {
            text.replace(at, field.size(), value);
        }
    }
    return text;
}

// --- One table of archive cases ------------------------------------------------------------

// How a link ends: saved, skipped by the archive, listed.
enum class Ends { Saved, Archived, Listed };

// The table below fills these fields by position, so this order is the column order of every row.
struct ArchiveCase {
    const char* name;
    std::vector<std::string> bitrates;  // what the site offers for every sound
    std::optional<std::string> before;  // the archive's content; none: no such file yet
    std::string settings;               // the settings file's content; empty: none
    std::vector<std::string> args;      // between the hosts and the links
    std::vector<std::string> ids;       // one link each
    // 2 for the rows where the command refuses to start; every other row expects 0.
    int exitCode;
    std::vector<Ends> ends;            // by link; empty when the run refuses to start
    std::optional<std::string> after;  // the archive's content after the run
    // Expected site lookups over the run; 0 where the archive alone decides the skip.
    std::size_t lookups;
    std::vector<std::string> errParts;  // each somewhere on standard error
    // A second run of the same command skips every link and leaves the archive as it is.
    bool again = false;
};

// gtest prints a parameter through this, so a failure names the case instead of dumping its bytes.
void PrintTo(const ArchiveCase& c, std::ostream* out) { *out << c.name; }

// How often text holds part.
std::size_t CountOf(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

class ArchiveTest : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(ArchiveTest, SkipsWhatItListsAndAddsWhatIsSaved) {
    const ArchiveCase& c = GetParam();
    ArchiveSite site(c.bitrates);
    TemporaryDirectory directory;
    // A config home of its own, so only the case's settings file, if any, reaches the run.
    TemporaryDirectory configHome;
    // Saves go into a subfolder of their own, so EntriesOf(saves) counts saved files without
    // archive.txt.
    const fs::path saves = directory.path() / "saves";
    fs::create_directory(saves);
    const fs::path archive = directory.path() / "archive.txt";
    if (c.before) Write(archive, *c.before);
    if (!c.settings.empty()) {
        // The settings file is written where the child looks for it: qubrelo/qubrelo.conf under
        // the config home passed as XDG_CONFIG_HOME.
        fs::create_directories(configHome.path() / "qubrelo");
        Write(configHome.path() / "qubrelo" / "qubrelo.conf",
              Filled(c.settings, archive, directory.path()));
    }
    // Command line order: program, site hosts, --json, -d saves, the case's arguments with
    // placeholders filled, then one link per id.
    std::vector<std::string> argv{QUBRELO_GET_PATH};
    for (const std::string& arg : site.HostArgs()) argv.push_back(arg);
    for (const char* arg : {"--json", "-d", saves.c_str()}) argv.emplace_back(arg);
    for (const std::string& arg : c.args) argv.push_back(Filled(arg, archive, directory.path()));
    for (const std::string& id : c.ids) argv.push_back(Link(id));

    // The settings file's refusals speak the help's language.
    const std::vector<std::string> chinese = {"LANGUAGE=zh_CN"};
    // The Chinese language variable makes the messages match the Chinese errParts of the table.
    const CommandResult result =
        RunCommand({.argv = argv, .configHome = configHome.path(), .environment = chinese});

    // A run killed at its deadline stops the case here instead of checking half of what it left
    // behind.
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    std::vector<json> lines = JsonLinesOf(result.out);
    // Only rows whose run starts expect a summary; a refused run has no link lines to follow it.
    if (!c.ends.empty()) {
        // The summary counts an archive skip as a skip, with its reason.
        const json summary = TakeSummary(lines);
        // The duplicate row's ends {Saved, Archived, Archived} expect "skipped": 2 and two skips
        // under the archive reason.
        const auto archived =
            static_cast<std::size_t>(std::count(c.ends.begin(), c.ends.end(), Ends::Archived));
        EXPECT_EQ(summary.value("skipped", std::size_t{0}), archived) << summary;
        EXPECT_EQ(summary["skips"].value("已在归档中", std::size_t{0}), archived) << summary;
    }
    // After the summary is taken out, line i belongs to ids[i]: the command prints links in input
    // order.
    ASSERT_EQ(lines.size(), c.ends.size()) << result.out;
    std::size_t saved = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const json& line = lines[i];
        EXPECT_EQ(line.value("id", ""), c.ids[i]) << line;
        switch (c.ends[i]) {
            case Ends::Saved:
                ++saved;
                ASSERT_TRUE(line.contains("saved")) << line;
                EXPECT_TRUE(HoldsGeneratedFrom(line.value("saved", ""), 0, 3000)) << line;
                break;
            case Ends::Archived:
                // An archive skip's line holds exactly these three keys and nothing else.
                EXPECT_EQ(
                    line,
                    json({{"link", Link(c.ids[i])}, {"id", c.ids[i]}, {"skipped", "archive"}}));
                break;
            case Ends::Listed:
                EXPECT_TRUE(line.contains("available")) << line;
                break;
        }
    }
    EXPECT_EQ(EntriesOf(saves).size(), saved) << "a skipped link leaves no file, not even a part";
    EXPECT_EQ(site.FileRequests(), saved) << "a skipped link is not downloaded";
    // Per the table, an entry at 128 skips without any lookup, while an entry at 64 needs the
    // lookup to learn whether 128 is now offered.
    EXPECT_EQ(site.Lookups(), c.lookups);
    EXPECT_EQ(ContentOf(archive), c.after);
    std::size_t archiveLines = 0;
    // Each expected part must appear; its "归档文件" occurrences are counted so that the check below
    // allows no other archive message.
    for (const std::string& part : c.errParts) {
        const std::string expected = Filled(part, archive, directory.path());
        EXPECT_NE(result.err.find(expected), std::string::npos) << "no \"" << expected << "\" in:\n"
                                                                << result.err;
        archiveLines += CountOf(part, "归档文件");
    }
    // No other line about the archive: a comment or a blank line is no bad line.
    EXPECT_EQ(CountOf(result.err, "归档文件"), archiveLines) << result.err;

    if (!c.again) return;
    // Only the hostile-ids row runs twice: the escaped entries it wrote must read back as the same
    // ids.
    const CommandResult again =
        RunCommand({.argv = argv, .configHome = configHome.path(), .environment = chinese});
    ASSERT_TRUE(again.exited);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    std::vector<json> againLines = JsonLinesOf(again.out);
    EXPECT_EQ(TakeSummary(againLines).value("skipped", std::size_t{0}), c.ids.size());
    ASSERT_EQ(againLines.size(), c.ids.size()) << again.out;
    for (const json& line : againLines) EXPECT_EQ(line.value("skipped", ""), "archive") << line;
    // The file request count stays at the first run's: nothing is downloaded again.
    EXPECT_EQ(site.FileRequests(), saved);
    EXPECT_EQ(ContentOf(archive), c.after);
}

// 128 is the best bitrate here, so a default save is archived as "id 128".
const std::vector<std::string> k64And128 = {"64", "128"};
const std::vector<std::string> kOnly64 = {"64"};

// Read the after column against before: the new entries are appended, a torn last line gains its
// line break first, and bad or commented lines stay. Hostile bytes in ids become percent escapes
// ("a b" → "a%20b", "50%" → "50%25", a line break → "%0A") while other bytes stay raw. An empty
// archive with the same id three times under -j 3 saves once and skips twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveTest,
    ::testing::Values(
        ArchiveCase{"skips_a_sound_it_lists_without_a_lookup",
                    k64And128,
                    "4242 128\n",
                    "",
                    {"--archive", "{archive}"},
                    {"4242"},
                    0,
                    {Ends::Archived},
                    "4242 128\n",
                    0,
                    {"已跳过：" + Link("4242") + "\n"}},
        ArchiveCase{"makes_the_file_and_adds_each_save",
                    k64And128,
                    std::nullopt,
                    "",
                    {"--archive={archive}", "-j", "1"},
                    {"4242", "17"},
                    0,
                    {Ends::Saved, Ends::Saved},
                    "4242 128\n17 128\n",
                    2,
                    {}},
        ArchiveCase{"64_and_128_of_one_sound_are_two_entries",
                    k64And128,
                    "4242 128\n",
                    "",
                    {"--archive", "{archive}", "-b", "64"},
                    {"4242"},
                    0,
                    {Ends::Saved},
                    "4242 128\n4242 64\n",
                    1,
                    {}},
        ArchiveCase{"source_is_an_entry_of_its_own",
                    {"source", "128"},
                    "4242 128\n",
                    "",
                    {"--archive", "{archive}", "-b", "source"},
                    {"4242"},
                    0,
                    {Ends::Saved},
                    "4242 128\n4242 source\n",
                    1,
                    {}},
        ArchiveCase{"best_archived_at_64_saves_the_128_that_came_since",
                    k64And128,
                    "4242 64\n",
                    "",
                    {"--archive", "{archive}"},
                    {"4242"},
                    0,
                    {Ends::Saved},
                    "4242 64\n4242 128\n",
                    1,
                    {}},
        ArchiveCase{"best_archived_at_the_64_it_would_save_is_skipped_after_the_lookup",
                    kOnly64,
                    "4242 64\n",
                    "",
                    {"--archive", "{archive}"},
                    {"4242"},
                    0,
                    {Ends::Archived},
                    "4242 64\n",
                    1,
                    {}},
        ArchiveCase{"comments_blank_lines_blanks_crlf_and_a_byte_order_mark",
                    k64And128,
                    "\xEF\xBB\xBF# mine\n\n   \n  # 4243 128\n \t4242\t 128 \n77 128\r\n",
                    "",
                    {"--archive", "{archive}"},
                    {"4242", "77", "4243"},
                    0,
                    {Ends::Archived, Ends::Archived, Ends::Saved},
                    "\xEF\xBB\xBF# mine\n\n   \n  # 4243 128\n \t4242\t 128 \n77 128\r\n4243 128\n",
                    1,
                    {}},
        ArchiveCase{"a_torn_last_line_is_warned_of_ignored_and_kept",
                    k64And128,
                    "4242 128\n4243 12",
                    "",
                    {"--archive", "{archive}"},
                    {"4243", "4242"},
                    0,
                    {Ends::Saved, Ends::Archived},
                    "4242 128\n4243 12\n4243 128\n",
                    1,
                    {"归档文件 {archive} 第 2 行没有换行符，可能没有写完，已忽略（仍留在文件中）："
                     "4243 12\n"}},
        ArchiveCase{"bad_lines_are_reported_with_their_numbers_and_skipped",
                    k64And128,
                    "4242 256\nfoo\n4243 128 extra\n%zz 128\n4242 128\n",
                    "",
                    {"--archive", "{archive}"},
                    {"4242"},
                    0,
                    {Ends::Archived},
                    "4242 256\nfoo\n4243 128 extra\n%zz 128\n4242 128\n",
                    0,
                    {"归档文件 {archive} 第 1 行无法识别，已跳过：4242 256\n",
                     "归档文件 {archive} 第 2 行无法识别，已跳过：foo\n",
                     "归档文件 {archive} 第 3 行无法识别，已跳过：4243 128 extra\n",
                     "归档文件 {archive} 第 4 行无法识别，已跳过：%zz 128\n"}},
        ArchiveCase{"ids_with_hostile_bytes_round_trip",
                    k64And128,
                    std::nullopt,
                    "",
                    {"--archive", "{archive}", "-j", "1"},
                    {"a b", "#x", "50%", "tab\there", "line\nbreak", "del\x7f", "\x01", "歌 曲"},
                    0,
                    std::vector<Ends>(8, Ends::Saved),
                    "a%20b 128\n%23x 128\n50%25 128\ntab%09here 128\nline%0Abreak 128\n"
                    "del%7F 128\n%01 128\n歌%20曲 128\n",
                    8,
                    {},
                    true},
        ArchiveCase{"the_same_id_twice_in_a_list_is_saved_once",
                    k64And128,
                    "",
                    "",
                    {"--archive", "{archive}", "-j", "3"},
                    {"4242", "4242", "4242"},
                    0,
                    {Ends::Saved, Ends::Archived, Ends::Archived},
                    "4242 128\n",
                    1,
                    {}},
        ArchiveCase{"settings_archive_sets_the_default",
                    k64And128,
                    "4242 128\n",
                    "archive={archive}\n",
                    {},
                    {"4242", "5"},
                    0,
                    {Ends::Archived, Ends::Saved},
                    "4242 128\n5 128\n",
                    1,
                    {}},
        ArchiveCase{"no_archive_turns_the_settings_archive_off",
                    k64And128,
                    "4242 128\n",
                    "archive={archive}\n",
                    {"--no-archive"},
                    {"4242"},
                    0,
                    {Ends::Saved},
                    "4242 128\n",
                    1,
                    {}},
        ArchiveCase{"a_list_neither_reads_nor_writes_it",
                    k64And128,
                    "4242 128\n",
                    "",
                    {"--archive", "{archive}", "--list"},
                    {"4242", "5"},
                    0,
                    {Ends::Listed, Ends::Listed},
                    "4242 128\n",
                    2,
                    {}},
        ArchiveCase{"a_relative_path_in_the_settings_file_is_refused",
                    k64And128,
                    "4242 128\n",
                    "archive=archive.txt\n",
                    {},
                    {"4242"},
                    2,
                    {},
                    "4242 128\n",
                    0,
                    {"键 'archive' 的值 'archive.txt' 无效：应为绝对路径"}},
        ArchiveCase{"the_list_of_links_is_no_archive",
                    k64And128,
                    "4242\n",
                    "",
                    {"--archive", "{archive}", "-i", "{archive}"},
                    {},
                    2,
                    {},
                    "4242\n",
                    0,
                    {"qubrelo-get：归档文件 {archive} 也是链接文件，不能两用\n"}},
        ArchiveCase{"a_folder_is_no_archive",
                    k64And128,
                    std::nullopt,
                    "",
                    {"--archive", "{dir}"},
                    {"4242"},
                    2,
                    {},
                    std::nullopt,
                    0,
                    {"qubrelo-get：无法使用归档文件 {dir}：是目录，不是文件\n"}},
        ArchiveCase{"an_archive_in_a_missing_folder_cannot_be_made",
                    k64And128,
                    std::nullopt,
                    "",
                    {"--archive", "{dir}/missing/archive.txt"},
                    {"4242"},
                    2,
                    {},
                    std::nullopt,
                    0,
                    {"qubrelo-get：无法使用归档文件 {dir}/missing/archive.txt：所在目录不存在\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The lines of an archive skip, word for word ----------------------------------------------

TEST(ArchiveSkipLines, JsonTextAndStandardErrorSayWhy) {
    ArchiveSite site(k64And128);
    TemporaryDirectory directory;
    const fs::path archive = directory.path() / "archive.txt";
    Write(archive, "4242 128\nfoo\n");
    std::vector<std::string> argv{QUBRELO_GET_PATH};
    for (const std::string& arg : site.HostArgs()) argv.push_back(arg);
    for (const std::string& arg : {std::string("--archive"), archive.string(), std::string("-d"),
                                   directory.path().string()}) {
        argv.push_back(arg);
    }
    // Both command lines differ only in --json; the link is the bare id "4242", which the JSON
    // line then echoes as its "link".
    std::vector<std::string> asJson = argv;
    asJson.emplace_back("--json");
    asJson.emplace_back("4242");
    argv.emplace_back("4242");
    const std::string badLine =
        "qubrelo-get：归档文件 " + archive.string() + " 第 2 行无法识别，已跳过：foo\n";

    const CommandResult json = RunCommand({.argv = asJson});
    ASSERT_TRUE(json.exited);
    EXPECT_EQ(json.exitCode, 0);
    // The link's line, then the summary's, which says why it was skipped.
    const std::string linkLine = "{\"link\":\"4242\",\"id\":\"4242\",\"skipped\":\"archive\"}\n";
    // Only the head of each is checked: the exact link line, then the summary's counts up to
    // "failed"; the fields after it are left free.
    EXPECT_EQ(json.out.substr(0, linkLine.size()), linkLine);
    EXPECT_TRUE(json.out.substr(linkLine.size())
                    .starts_with(R"({"summary":{"links":1,"saved":0,"skipped":1,)"
                                 R"("skips":{"已在归档中":1},"failed":0,)"))
        << json.out;
    // Ends at "用时 " because the elapsed time that follows changes from run to run.
    const std::string summaryCounts =
        "共 1 个链接：已保存 0 个，已跳过 1 个（“已在归档中” 1 个）\n用时 ";
    // Both modes write the same head on standard error: bad-line warning, the skip, then the
    // counts.
    EXPECT_TRUE(json.err.starts_with(badLine + "已跳过：4242\n" + summaryCounts)) << json.err;

    const CommandResult text = RunCommand({.argv = argv});
    ASSERT_TRUE(text.exited);
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out, "已跳过 声音 4242（已在归档中）\n");
    EXPECT_TRUE(text.err.starts_with(badLine + "已跳过：4242\n" + summaryCounts)) << text.err;
    // Zero over both runs: the 128 entry settles the skip before any lookup.
    EXPECT_EQ(site.Lookups(), 0u);
}

// --- Two runs on one archive at once -----------------------------------------------------------

TEST(ArchiveSharedByTwoRuns, EverySoundIsSavedOnceAndListedOnce) {
    // Forty sounds per run with -j 4, all from standard input; each run gets a site of its own,
    // and the meeting holds the first lookup of each until the other has one too, so both runs
    // work on the archive at the same time.
    constexpr int kSounds = 40;
    Meeting meeting;
    ArchiveSite first(k64And128);
    ArchiveSite second(k64And128);
    first.MeetAt(meeting, 0);
    second.MeetAt(meeting, 1);
    TemporaryDirectory directory;
    const fs::path archive = directory.path() / "archive.txt";
    std::string input;
    for (int id = 1; id <= kSounds; ++id) input += std::to_string(id) + "\n";
    const auto runOn = [&](const ArchiveSite& site, std::optional<CommandResult>& result) {
        std::vector<std::string> argv{QUBRELO_GET_PATH};
        for (const std::string& arg : site.HostArgs()) argv.push_back(arg);
        for (const std::string& arg :
             {std::string("--archive"), archive.string(), std::string("-d"),
              directory.path().string(), std::string("--json"), std::string("-j"), std::string("4"),
              std::string("-i"), std::string("-")}) {
            argv.push_back(arg);
        }
        // The same input on both runs, so every id is wanted twice and exactly one save of each is
        // expected.
        result = RunCommand({.argv = argv, .input = input});
    };
    std::optional<CommandResult> firstResult;
    std::optional<CommandResult> secondResult;
    {
        std::jthread one([&] { runOn(first, firstResult); });
        // Both threads join at the end of this block, so the results are set before they are
        // checked.
        std::jthread two([&] { runOn(second, secondResult); });
    }

    std::map<std::string, int> savedBy;  // id: saves over both runs
    std::set<std::string> files;
    for (const std::optional<CommandResult>& result : {firstResult, secondResult}) {
        ASSERT_TRUE(result && result->exited);
        EXPECT_EQ(result->exitCode, 0) << result->err;
        std::vector<json> lines = JsonLinesOf(result->out);
        const json summary = TakeSummary(lines);
        // Every link ends as a save or an archive skip: nothing fails and nothing is left out.
        EXPECT_EQ(summary.value("saved", 0) + summary.value("skipped", 0), kSounds) << summary;
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(kSounds)) << result->out;
        for (const json& line : lines) {
            const std::string id = line.value("id", "");
            if (line.contains("saved")) {
                ++savedBy[id];
                files.insert(fs::path(line.value("saved", "")).filename().string());
                EXPECT_TRUE(HoldsGeneratedFrom(line.value("saved", ""), 0, 3000));
            } else {
                EXPECT_EQ(line.value("skipped", ""), "archive") << line;
                // An id only ever skipped still gets a key with 0 saves, so it fails the once-each
                // check below instead of being missed.
                savedBy.try_emplace(id, 0);
            }
        }
    }
    ASSERT_EQ(savedBy.size(), static_cast<std::size_t>(kSounds));
    for (const auto& [id, saves] : savedBy) EXPECT_EQ(saves, 1) << "sound " << id;
    std::set<std::string> expectedFiles = files;
    expectedFiles.insert("archive.txt");
    // The folder holds the saved files and the archive, nothing else.
    EXPECT_EQ(EntriesOf(directory.path()), expectedFiles);
    // Each entry once, whole lines only.
    const std::optional<std::string> content = ContentOf(archive);
    ASSERT_TRUE(content);
    std::istringstream lines(*content);
    std::multiset<std::string> entries;
    // A multiset keeps duplicates, so an entry written by both runs fails the comparison.
    for (std::string line; std::getline(lines, line);) entries.insert(line);
    std::multiset<std::string> expected;
    for (int id = 1; id <= kSounds; ++id) expected.insert(std::to_string(id) + " 128");
    EXPECT_EQ(entries, expected);
    // The last line is whole: no entry was cut off by the other run's write.
    EXPECT_TRUE(content->ends_with('\n'));
}

// --- The entry format ----------------------------------------------------------------------------

// Any id of any bytes reads back as itself from its line, and the line is one a person can
// edit: no line break, no '#' or blank that would end or hide it; an ordinary id reads as itself.
TEST(ArchiveLineFormat, EveryIdRoundTripsAndOrdinaryIdsReadAsThemselves) {
    using get::ArchiveEntry;
    using get::ArchiveLineRead;
    // A fixed seed, so a failing id comes back on the next run.
    std::mt19937 random(20240613);
    std::vector<ArchiveEntry> entries = {{"4242", Slot::Kbps128},
                                         {"声音", Slot::Kbps64},
                                         {"\xEF\xBB\xBF", Slot::Kbps32},
                                         {"\xC2\x85", Slot::Source},
                                         {"%41", Slot::Kbps128}};
    for (int round = 0; round < 2000; ++round) {
        // Random ids of 1 to 12 arbitrary bytes, NUL included, each with one of the first four
        // Slot values.
        std::string id(1 + random() % 12, '\0');
        for (char& c : id) c = static_cast<char>(random() % 256);
        entries.push_back({id, static_cast<Slot>(random() % 4)});
    }
    for (const ArchiveEntry& entry : entries) {
        const std::string line = get::ArchiveLine(entry);
        // No line break, tab or '#' in the line, and exactly one space, the separator: any of
        // these inside an id must come out escaped.
        EXPECT_EQ(line.find_first_of("\n\r\t#"), std::string::npos) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 1) << line;
        // Each line must read back as an entry equal to the one written, id bytes and slot alike.
        const ArchiveLineRead read = get::ReadArchiveLine(line);
        EXPECT_EQ(read.kind, ArchiveLineRead::Kind::Entry) << line;
        EXPECT_EQ(read.entry, entry) << line;
    }
    EXPECT_EQ(get::ArchiveLine({"4242", Slot::Kbps128}), "4242 128");
    EXPECT_EQ(get::ArchiveLine({"声音", Slot::Source}), "声音 source");
    // A literal '%' is escaped to "%25", so the id "%41" does not read back as an escape.
    EXPECT_EQ(get::ArchiveLine({"%41", Slot::Kbps64}), "%2541 64");
}

}  // namespace
}  // namespace qubrelo::testing
