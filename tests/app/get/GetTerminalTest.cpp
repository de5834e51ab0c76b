// qubrelo-get's output as a person sees it: the command on a pseudo-terminal, many links saved
// slowly at once, and what it wrote played into a small terminal.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/app/get/CommandRun.h"
#include "tests/app/get/TerminalModel.h"
#include "tests/platform/http/SiteStandIn.h"
#include "tests/platform/http/TestServer.h"

namespace qubrelo::testing {
namespace {

namespace fs = std::filesystem;

std::uint64_t SizeOf(int id) { return 30000 + static_cast<std::uint64_t>(id) * 101; }

// A site whose files trickle in: a twentieth at a time, 60 ms apart, so that every save stays in
// progress across several of the command's redraws and lasts over a second: its speed is measured
// over half a second and reported every quarter, and a shorter save may end before a row shows it.
class SlowSite {
  public:
    SlowSite() {
        site_.SetHandler([](const RecordedRequest& request) {
            if (SiteStandIn::IsLookup(request)) {
                const std::string id = SiteStandIn::LookupId(request);
                const nlohmann::json reply = {
                    {"code", 0}, {"info", {{"sound", {{"soundurl_128", id + ".mp3"}}}}}};
                return Reply::Http(200, "OK", reply.dump());
            }
            const std::uint64_t size = SizeOf(std::stoi(request.target.substr(1)));
            Reply reply = Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                                     "\r\nConnection: close\r\n\r\n");
            const std::uint64_t step = size / 20 + 1;
            for (std::uint64_t sent = 0; sent < size; sent += step) {
                reply.ThenPause(std::chrono::milliseconds(60))
                    .ThenGenerated(sent, std::min(step, size - sent));
            }
            return reply;
        });
    }

    std::vector<std::string> Command(const fs::path& directory, const std::string& jobs,
                                     int links) const {
        std::vector<std::string> argv{QUBRELO_GET_PATH};
        for (std::string& arg : site_.Args({"-j", jobs, "-d", directory.string()})) {
            argv.push_back(std::move(arg));
        }
        for (int id = 1; id <= links; ++id) argv.push_back(std::to_string(id));
        return argv;
    }

  private:
    SiteStandIn site_;
};

// What a line of the screen is.
const std::regex kRowLine(R"(^(\d+)  .*(查询中|已下载))");
const std::regex kDoneLine(R"(^完成：(\d+)$)");
const std::regex kSavedLine(R"(^已保存 (.+)（(\d+) 字节）$)");

bool IsFinal(const std::string& line) {
    return std::regex_search(line, kDoneLine) || std::regex_search(line, kSavedLine);
}

// Watches the terminal as the command writes: the rows stay below the lines of the links that
// ended, one row per link, each on a line of its own that leaves the last column free.
class ScreenWatch {
  public:
    explicit ScreenWatch(TerminalModel& terminal) : terminal_(terminal) {}
    // Once the window is resized, rows drawn for the old width wrap until they are drawn again.
    void RowsMayWrap() { rowsMustFit_ = false; }

    // Takes what the terminal got since the last call and looks at the screen.
    void Take(const std::string& written) {
        terminal_.Feed(std::string_view(written).substr(fed_));
        fed_ = written.size();
        Look();
    }

    // The same, with standard output on a pipe into a program that prints it to the same
    // terminal as it comes, as `| cat` or `| tee` does.
    void TakeBoth(const CommandResult& sofar) {
        std::string piped;
        for (const char c : std::string_view(sofar.out).substr(outFed_)) {
            if (c == '\n') piped += '\r';  // as the terminal's line discipline writes LF
            piped += c;
        }
        outFed_ = sofar.out.size();
        terminal_.Feed(piped);
        Take(sofar.err);
    }

  private:
    void Look() {
        std::set<std::string> ids;
        bool rowAbove = false;
        for (const TerminalModel::ShownLine& line : terminal_.Screen()) {
            std::smatch row;
            if (std::regex_search(line.text, row, kRowLine)) {
                rowAbove = true;
                EXPECT_TRUE(ids.insert(row[1]).second) << "two rows for link " << row[1];
                if (rowsMustFit_) {
                    EXPECT_FALSE(line.wrapped) << line.text;
                    EXPECT_LT(line.columns, terminal_.columns()) << line.text;
                }
                if (!line.wrapped && line.text.find("%) ") != std::string::npos) {
                    std::size_t& widest = widestProgressRow_[terminal_.columns()];
                    widest = std::max(widest, line.columns);
                }
            } else if (IsFinal(line.text)) {
                EXPECT_FALSE(rowAbove) << "a final line below a row: " << line.text;
            }
        }
        mostRows_ = std::max(mostRows_, ids.size());
    }

  public:
    std::size_t mostRows() const { return mostRows_; }
    // The widest row with a percentage seen unwrapped on a screen this wide.
    std::size_t WidestProgressRow(std::size_t screenColumns) const {
        const auto found = widestProgressRow_.find(screenColumns);
        return found == widestProgressRow_.end() ? 0 : found->second;
    }

  private:
    TerminalModel& terminal_;
    bool rowsMustFit_ = true;
    std::size_t fed_ = 0;
    std::size_t outFed_ = 0;
    std::size_t mostRows_ = 0;
    std::map<std::size_t, std::size_t> widestProgressRow_;
};

// The total of SizeOf over the first links, as the summary writes it (a pattern).
const std::map<int, std::string> kSavedText = {
    {2, R"(58\.9 KB)"}, {6, R"(177\.9 KB)"}, {16, R"(482\.2 KB)"}, {20, R"(606\.7 KB)"}};

// The lines written, checked to end with the run's summary, below every row: the links counted,
// then the bytes saved, the time and the speed. Returns the lines before it.
std::vector<std::string> BeforeSummary(std::vector<std::string> lines, int links) {
    if (lines.size() < 2) {
        ADD_FAILURE() << "no room for a summary";
        return lines;
    }
    const std::string count = std::to_string(links);
    EXPECT_EQ(lines[lines.size() - 2], "共 " + count + " 个链接：已保存 " + count + " 个");
    EXPECT_TRUE(
        std::regex_match(lines.back(), std::regex("保存了 " + kSavedText.at(links) +
                                                  R"(，用时 \d+\.\d 秒，平均 [0-9.]+ [KM]?B/s)")))
        << lines.back();
    lines.resize(lines.size() - 2);
    return lines;
}

// The lines written, checked to be the links' final lines only: one "完成" line for each link
// and one "已保存" line naming each file saved, with its size.
void ExpectOnlyFinalLines(const std::vector<std::string>& lines, int links,
                          const fs::path& directory) {
    std::map<std::string, int> done;
    std::set<std::string> saved;
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_search(line, match, kDoneLine)) {
            ++done[match[1]];
        } else if (std::regex_search(line, match, kSavedLine)) {
            const fs::path path = match[1].str();
            EXPECT_TRUE(saved.insert(path.string()).second) << "named twice: " << line;
            std::error_code error;
            EXPECT_EQ(fs::file_size(path, error), std::stoull(match[2])) << line;
        } else {
            ADD_FAILURE() << "not a final line: \"" << line << "\"";
        }
    }
    for (int id = 1; id <= links; ++id) {
        EXPECT_EQ(done[std::to_string(id)], 1) << "完成 lines of link " << id;
    }
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(directory)) files.insert(entry.path());
    EXPECT_EQ(saved, files);
    EXPECT_EQ(files.size(), static_cast<std::size_t>(links));
}

TEST(TerminalRows, TwentyLinksAtFourJobsLeaveTheirFinalLinesOnly) {
    constexpr int kLinks = 20;
    SlowSite site;
    TemporaryDirectory directory;
    TerminalModel terminal(80, 30);
    ScreenWatch watch(terminal);
    const CommandResult result =
        RunCommand({.argv = site.Command(directory.path(), "4", kLinks),
                    .outputOnTerminal = true,
                    .terminalSize = {80, 30},
                    .resizeWhen = [&](const CommandResult& sofar) -> std::optional<TerminalSize> {
                        watch.Take(sofar.err);
                        return std::nullopt;
                    }});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    watch.Take(result.err);

    EXPECT_EQ(terminal.Unexpected(), std::vector<std::string>{});
    EXPECT_GT(watch.WidestProgressRow(80), 0u) << "no progress row was seen";
    // Looked for in all that was drawn, not in the screens the watch happened to sample: on a
    // loaded machine those may all fall before a link's speed is known ("--:--").
    EXPECT_NE(result.err.find("  剩余 0"), std::string::npos) << "no row said the time left";
    EXPECT_EQ(watch.mostRows(), 4u);
    ExpectOnlyFinalLines(BeforeSummary(terminal.WrittenLines(), kLinks), kLinks, directory.path());
}

// With standard output through a pipe into a program that prints it on the same terminal, the
// lines it prints cannot be kept above the rows: the command draws no rows then, and every line
// stays.
TEST(TerminalRows, OutputPrintedByAnotherProgramIsNeverErased) {
    constexpr int kLinks = 20;
    SlowSite site;
    TemporaryDirectory directory;
    TerminalModel terminal(80, 30);
    ScreenWatch watch(terminal);
    const CommandResult result =
        RunCommand({.argv = site.Command(directory.path(), "4", kLinks),
                    .errorOnTerminal = true,
                    .terminalSize = {80, 30},
                    .resizeWhen = [&](const CommandResult& sofar) -> std::optional<TerminalSize> {
                        watch.TakeBoth(sofar);
                        return std::nullopt;
                    }});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    watch.TakeBoth(result);

    EXPECT_EQ(terminal.Unexpected(), std::vector<std::string>{});
    EXPECT_EQ(watch.mostRows(), 0u);
    ExpectOnlyFinalLines(BeforeSummary(terminal.WrittenLines(), kLinks), kLinks, directory.path());
}

// Narrowed while rows show, the rows that wrapped are erased whole and drawn again cut to the new
// width; widened again, nothing comes back. The window is resized once lines fill its top, as
// after any earlier command: rows standing in a terminal's first lines are pushed into its
// history by the narrowing, out of the cursor's reach.
TEST(TerminalRows, FollowTheWindowsWidth) {
    constexpr int kLinks = 16;
    SlowSite site;
    TemporaryDirectory directory;
    TerminalModel terminal(80, 30);
    ScreenWatch watch(terminal);
    int resized = 0;
    const auto finalLines = [&] {
        const std::vector<std::string> lines = terminal.WrittenLines();
        return std::ranges::count_if(lines, [](const std::string& line) { return IsFinal(line); });
    };
    const CommandResult result =
        RunCommand({.argv = site.Command(directory.path(), "4", kLinks),
                    .outputOnTerminal = true,
                    .terminalSize = {80, 30},
                    .resizeWhen = [&](const CommandResult& sofar) -> std::optional<TerminalSize> {
                        watch.Take(sofar.err);
                        const bool rowsShown =
                            std::ranges::any_of(terminal.Screen(), [](const auto& line) {
                                return std::regex_search(line.text, kRowLine);
                            });
                        if (!rowsShown) return std::nullopt;
                        if (resized == 0 && finalLines() >= 10) {
                            ++resized;
                            terminal.Resize(50);
                            watch.RowsMayWrap();
                            return TerminalSize{50, 30};
                        }
                        if (resized == 1 && finalLines() >= 20) {
                            ++resized;
                            terminal.Resize(100);
                            return TerminalSize{100, 30};
                        }
                        return std::nullopt;
                    }});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    watch.Take(result.err);

    EXPECT_EQ(resized, 2) << "the run ended before both resizes";
    EXPECT_EQ(terminal.Unexpected(), std::vector<std::string>{});
    // Rows with their progress fit 50 columns, and took more than 80 once there was room.
    EXPECT_GT(watch.WidestProgressRow(50), 0u) << "no row was drawn for 50 columns";
    EXPECT_GT(watch.WidestProgressRow(100), 79u) << "no row was drawn for 100 columns";
    ExpectOnlyFinalLines(BeforeSummary(terminal.WrittenLines(), kLinks), kLinks, directory.path());
}

// Lines that fail as they are read come faster than the redraws: more than a redraw holds while
// rows show, they go out early, each above the rows, every one once and in input order.
TEST(TerminalRows, ManyLinesThatFailAsTheyAreReadStayAboveTheRows) {
    constexpr int kFailing = 200;
    SlowSite site;
    TemporaryDirectory directory;
    TerminalModel terminal(80, 30);
    ScreenWatch watch(terminal);
    // Long lines: the few read while the first links run make more text than a redraw holds.
    const auto failing = [](int n) { return std::string(2000, 'x') + std::to_string(n); };
    std::string input;
    for (int n = 0; n < kFailing; ++n) input += failing(n) + "\n";
    std::vector<std::string> argv = site.Command(directory.path(), "2", 2);
    argv.insert(argv.end(), {"-i", "-"});
    bool failureBelowARow = false;
    const CommandResult result = RunCommand(
        {.argv = argv,
         .input = input,
         .outputOnTerminal = true,
         .terminalSize = {80, 30},
         .resizeWhen = [&](const CommandResult& sofar) -> std::optional<TerminalSize> {
             watch.Take(sofar.err);
             bool rowAbove = false;
             for (const TerminalModel::ShownLine& line : terminal.Screen()) {
                 if (std::regex_search(line.text, kRowLine)) {
                     rowAbove = true;
                 } else if (rowAbove && line.text.find("链接中没有 #id") != std::string::npos) {
                     failureBelowARow = true;
                 }
             }
             return std::nullopt;
         }});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 1) << result.err.substr(0, 2000);
    watch.Take(result.err);

    EXPECT_EQ(terminal.Unexpected(), std::vector<std::string>{});
    EXPECT_FALSE(failureBelowARow);
    EXPECT_GT(watch.mostRows(), 0u) << "no row was seen";
    std::vector<std::string> failures;
    std::vector<std::string> finals;
    std::vector<std::string> written = terminal.WrittenLines();
    // The summary counts every link; its lines are left for the ones before them.
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[written.size() - 2],
              "共 202 个链接：已保存 2 个，失败 200 个（“链接中没有 #id” 200 个）");
    EXPECT_TRUE(std::regex_match(
        written.back(), std::regex(R"(保存了 58\.9 KB，用时 \d+\.\d 秒，平均 [0-9.]+ [KM]?B/s)")))
        << written.back();
    written.resize(written.size() - 2);
    for (const std::string& line : written) {
        (line.find("链接中没有 #id") != std::string::npos ? failures : finals).push_back(line);
    }
    ASSERT_EQ(failures.size(), static_cast<std::size_t>(kFailing));
    for (int n = 0; n < kFailing; ++n) {
        EXPECT_EQ(failures[n], failing(n) + "：输入错误！~呜呜呜 链接中没有 #id") << n;
    }
    ExpectOnlyFinalLines(finals, 2, directory.path());
}

// Off a terminal, or when standard output goes through another program that may print it among
// the rows, or with --quiet, nothing moves the cursor: each link has its one line on standard
// error as it ends, and standard output its line in input order.
struct PlainCase {
    const char* name;
    bool errorOnTerminal;
    bool outputOnTerminal;
    std::vector<std::string> extraArgs;
    bool doneLines;  // and the summary, without -q
};

class PlainOutputTest : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainOutputTest, WritesNoEscapeAndOneLinePerLink) {
    const PlainCase& c = GetParam();
    constexpr int kLinks = 6;
    SlowSite site;
    TemporaryDirectory directory;
    std::vector<std::string> argv = site.Command(directory.path(), "3", kLinks);
    argv.insert(argv.begin() + 1, c.extraArgs.begin(), c.extraArgs.end());
    const CommandResult result = RunCommand({.argv = argv,
                                             .errorOnTerminal = c.errorOnTerminal,
                                             .outputOnTerminal = c.outputOnTerminal,
                                             .terminalSize = {80, 30}});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;

    // On a terminal each line ends in CR LF.
    std::string written = result.err + result.out;
    std::erase(written, '\r');
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < written.size();) {
        const std::size_t end = written.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "an unfinished line: " << written.substr(start);
        lines.push_back(written.substr(start, end - start));
        start = end + 1;
    }
    // Standard error's lines came first here, the summary last among them.
    if (c.doneLines) {
        const auto errLines = std::count(result.err.begin(), result.err.end(), '\n');
        ASSERT_LE(static_cast<std::size_t>(errLines), lines.size());
        const std::vector<std::string> err(lines.begin(), lines.begin() + errLines);
        const auto before = static_cast<std::ptrdiff_t>(BeforeSummary(err, kLinks).size());
        lines.erase(lines.begin() + before, lines.begin() + errLines);
    }
    std::vector<std::string> savedInOrder;
    std::size_t done = 0;
    for (const std::string& line : lines) {
        if (std::regex_search(line, kSavedLine)) {
            savedInOrder.push_back(line);
        } else {
            EXPECT_TRUE(std::regex_search(line, kDoneLine)) << line;
            ++done;
        }
    }
    EXPECT_EQ(done, c.doneLines ? static_cast<std::size_t>(kLinks) : 0u);
    ASSERT_EQ(savedInOrder.size(), static_cast<std::size_t>(kLinks));
    for (int id = 1; id <= kLinks; ++id) {
        EXPECT_NE(savedInOrder[id - 1].find("（" + std::to_string(SizeOf(id)) + " 字节）"),
                  std::string::npos)
            << savedInOrder[id - 1];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainOutputTest,
    ::testing::Values(PlainCase{"pipes", false, false, {}, true},
                      PlainCase{"output_through_a_pipe", true, false, {}, true},
                      PlainCase{"quiet_on_a_terminal", true, true, {"-q"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qubrelo::testing
