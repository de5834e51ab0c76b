// The closing summary's figures and words, from outcomes made by hand: how links are counted,
// how reasons are ranked and cut to three, and how time, bytes and speed are written.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/get/RunSummary.h"

namespace qubrelo::get {
namespace {

using namespace std::chrono_literals;

// Builds a saved outcome of the given size. Every helper uses link "1", and the counts below still
// see each outcome on its own, so the fixed link and file name never merge rows.
LinkOutcome Saved(std::uint64_t bytes) {
    LinkOutcome outcome;
    outcome.link = "1";
    outcome.saved = "1.MP3";
    outcome.bytes = bytes;
    return outcome;
}

// An outcome of a listing run: slots are marked available but nothing is saved. It counts as
// listed only when SummaryText or SummaryJsonLine gets true as its second argument.
LinkOutcome Listed() {
    LinkOutcome outcome;
    outcome.link = "1";
    outcome.available = {true, false, true, false};
    return outcome;
}

// The first string is the reason the summary ranks and quotes. The second is a longer message
// that, as failedSave below shows, need not repeat the reason word for word.
LinkOutcome Failed(const std::string& reason) {
    LinkOutcome outcome;
    outcome.link = "1";
    outcome.failure = LinkFailure{reason, "失败 " + reason};
    return outcome;
}

// Defaults to the file-exists reason. The saved name is filled as for a skip that points at a file
// already there, and it still adds no bytes.
LinkOutcome Skipped(LinkOutcome::SkipReason why = LinkOutcome::SkipReason::Exists) {
    LinkOutcome outcome;
    outcome.link = "1";
    outcome.skipped = true;
    outcome.skipReason = why;
    outcome.saved = "1.MP3";
    return outcome;
}

// Adds the outcomes in the given order, which matters: reasons with equal counts are ranked in the
// order first met.
RunSummary Of(const std::vector<LinkOutcome>& outcomes) {
    RunSummary summary;
    for (const LinkOutcome& outcome : outcomes) summary.Add(outcome);
    return summary;
}

TEST(RunSummary, EveryLinkLandsInOneCountAndOnlySavesAddBytes) {
    LinkOutcome interruptedSave = Saved(9000);  // as a save stopped by Ctrl-C reports it
    interruptedSave.interrupted = true;
    LinkOutcome failedSave = Saved(7000);
    failedSave.failure = LinkFailure{"网络中断", "下载失败！~呜呜呜网络中断"};
    // Saved(5000) and Saved(1) succeed. The three skips rank Archive (two) before Exists (one).
    // failedSave and Failed count as failed, and interruptedSave and InterruptedLink as
    // interrupted. A failure or interruption outweighs the bytes an outcome carries, so only 5000
    // + 1 = 5001 are summed, not the 7000 or 9000.
    const RunSummary summary =
        Of({Saved(5000), Skipped(LinkOutcome::SkipReason::Archive), Skipped(), failedSave,
            interruptedSave, InterruptedLink("2"), Saved(1), Failed("HTTP 404"),
            Skipped(LinkOutcome::SkipReason::Archive)});
    // 2 + 3 + 2 + 2 = 9: no outcome is counted twice or dropped.
    EXPECT_EQ(summary.links(), 9u);
    EXPECT_EQ(summary.succeeded(), 2u);
    EXPECT_EQ(summary.skipped(), 3u);
    EXPECT_EQ(summary.failed(), 2u);
    EXPECT_EQ(summary.interrupted(), 2u);
    EXPECT_EQ(summary.bytes(), 5001u);
    EXPECT_EQ(summary.Skips(),
              (std::vector<RunSummary::Count>{{"已在归档中", 2}, {"文件已存在", 1}}));
}

// The reasons of failed links in input order, and what standard error says of them.
struct RankCase {
    // The ranked list keeps every reason. said is the text SummaryText puts in the parentheses
    // after the failed count, where at most three reasons are named.
    const char* name;
    std::vector<std::string> reasons;
    std::vector<RunSummary::Count> ranked;
    std::string said;
};

class FailureRanking : public ::testing::TestWithParam<RankCase> {};

TEST_P(FailureRanking, MostFrequentFirstThenFirstMetAndBeyondThreeCountedTogether) {
    const RankCase& c = GetParam();
    std::vector<LinkOutcome> outcomes;
    for (const std::string& reason : c.reasons) outcomes.push_back(Failed(reason));
    const RunSummary summary = Of(outcomes);
    EXPECT_EQ(summary.Failures(), c.ranked);
    // No link saved anything, so the second line gives the time alone, with no bytes or speed.
    EXPECT_EQ(SummaryText(summary, false, 2s),
              "共 " + std::to_string(c.reasons.size()) + " 个链接：已保存 0 个，失败 " +
                  std::to_string(c.reasons.size()) + " 个（" + c.said + "）\n用时 2.0 秒\n");
}

// In the fourth case D, C and B are named and A falls into the rest: one kind of reason, one link.
// In the last case three reasons of one link each make up the rest. The reason with a prefix
// before "HTTP 404" is counted apart from plain "HTTP 404", since reasons are compared as whole
// strings.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureRanking,
    ::testing::Values(RankCase{"one_reason", {"HTTP 404"}, {{"HTTP 404", 1}}, "“HTTP 404” 1 个"},
                      RankCase{"more_frequent_before_earlier",
                               {"没有数据", "HTTP 404", "HTTP 404"},
                               {{"HTTP 404", 2}, {"没有数据", 1}},
                               "“HTTP 404” 2 个、“没有数据” 1 个"},
                      RankCase{
                          "equals_in_the_order_first_met",
                          {"网络中断", "HTTP 503", "没有数据", "HTTP 503", "没有数据", "网络中断"},
                          {{"网络中断", 2}, {"HTTP 503", 2}, {"没有数据", 2}},
                          "“网络中断” 2 个、“HTTP 503” 2 个、“没有数据” 2 个"},
                      RankCase{"a_fourth_reason_is_counted_with_the_rest",
                               {"A", "B", "B", "C", "C", "C", "D", "D", "D", "D"},
                               {{"D", 4}, {"C", 3}, {"B", 2}, {"A", 1}},
                               "“D” 4 个、“C” 3 个、“B” 2 个，其余 1 种原因 1 个"},
                      RankCase{"several_more_reasons_and_their_links",
                               {"查询失败：HTTP 404", "E", "F", "F", "HTTP 404", "HTTP 404",
                                "HTTP 404", "G", "没有数据", "没有数据", "没有数据", "没有数据"},
                               {{"没有数据", 4},
                                {"HTTP 404", 3},
                                {"F", 2},
                                {"查询失败：HTTP 404", 1},
                                {"E", 1},
                                {"G", 1}},
                               "“没有数据” 4 个、“HTTP 404” 3 个、“F” 2 个，其余 3 种原因 3 个"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SummaryText, SaysWhatWasSavedTheTimeAndTheAverageSpeed) {
    const RunSummary summary = Of({Failed("没有数据"), Saved(5000), Skipped(), Saved(7000),
                                   Failed("HTTP 404"), InterruptedLink("9")});
    // Sizes count in 1024s. 5000 + 7000 = 12000 bytes are 11.72 KB, shown as 11.7, and 12000 / 2 s
    // = 6000 B/s are 5.86 KB/s, shown as 5.9.
    EXPECT_EQ(SummaryText(summary, false, 2s),
              "共 6 个链接：已保存 2 个，已跳过 1 个（“文件已存在” 1 个），失败 2 个（“没有数据” 1 "
              "个、“HTTP 404” 1 个），已中断 1 个\n"
              "保存了 11.7 KB，用时 2.0 秒，平均 5.9 KB/s\n");
    // Sizes as the progress rows write them, from bytes to gigabytes.
    EXPECT_EQ(SummaryText(Of({Saved(600)}), false, 1500ms),
              "共 1 个链接：已保存 1 个\n保存了 600 B，用时 1.5 秒，平均 400 B/s\n");
    // 3 GiB + 0.5 GiB = 3.5 GB. 3584 MB over 125 s is 28.67 MB/s, shown as 28.7, and 125 s is
    // written as minutes with two-digit seconds.
    EXPECT_EQ(SummaryText(Of({Saved(3ULL << 30), Saved(1ULL << 29)}), false, 125s),
              "共 2 个链接：已保存 2 个\n保存了 3.5 GB，用时 2 分 05 秒，平均 28.7 MB/s\n");
}

TEST(SummaryText, NothingSavedOrAListGivesTheTimeAlone) {
    // Skipped and interrupted links add no bytes, so no byte line is written. In a listing run the
    // count names listed links in place of saved ones.
    EXPECT_EQ(SummaryText(Of({Skipped(), InterruptedLink("2")}), false, 300ms),
              "共 2 个链接：已保存 0 个，已跳过 1 个（“文件已存在” 1 个），已中断 1 个\n"
              "用时 0.3 秒\n");
    EXPECT_EQ(SummaryText(Of({Listed(), Failed("查询失败：连接被拒绝"), Listed()}), true, 4200ms),
              "共 3 个链接：已列出 2 个，失败 1 个（“查询失败：连接被拒绝” 1 个）\n用时 4.2 秒\n");
}

TEST(SummaryJsonLine, HoldsTheSameFiguresWithEveryReason) {
    const RunSummary summary = Of({Failed("A"), Saved(5000), Failed("B"), Failed("B"), Skipped(),
                                   Failed("C"), Failed("D"), Saved(7000), InterruptedLink("9")});
    // Unlike the text, the JSON names every failure reason: B with two first, then A, C and D in
    // the order first met. bytes_per_second is 12000 / 2 = 6000, written as a whole number.
    EXPECT_EQ(SummaryJsonLine(summary, false, 2s),
              R"({"summary":{"links":9,"saved":2,"skipped":1,"skips":{"文件已存在":1},)"
              R"("failed":5,"failures":{"B":2,"A":1,"C":1,"D":1},"interrupted":1,)"
              R"("bytes":12000,"seconds":2.0,"bytes_per_second":6000}})"
              "\n");
    // A listing run writes listed in place of saved and gives neither bytes nor speed. 1234567
    // microseconds are 1.234567 s, written with three decimals as 1.235.
    EXPECT_EQ(SummaryJsonLine(Of({Listed(), Failed("查询失败：HTTP 404")}), true, 1234567us),
              R"({"summary":{"links":2,"listed":1,"skipped":0,"skips":{},"failed":1,)"
              R"("failures":{"查询失败：HTTP 404":1},"interrupted":0,"seconds":1.235}})"
              "\n");
}

struct TakenCase {
    std::chrono::nanoseconds taken;
    const char* text;
};

// Below a minute the time is rounded to tenths: 40 ms gives 0.0 and 60 ms gives 0.1. 59960 ms
// would round to 60.0, so it is written as one minute. From there whole seconds are rounded, so
// 3599.5 s becomes one hour, and hours have no upper bound.
TEST(TakenText, TenthsBelowAMinuteThenWholeSeconds) {
    const TakenCase cases[] = {{0ns, "0.0 秒"},
                               {40ms, "0.0 秒"},
                               {60ms, "0.1 秒"},
                               {59940ms, "59.9 秒"},
                               {59960ms, "1 分 00 秒"},
                               {125s, "2 分 05 秒"},
                               {3599499ms, "59 分 59 秒"},
                               {3599500ms, "1 小时 00 分 00 秒"},
                               {3725s, "1 小时 02 分 05 秒"},
                               {100h + 1s, "100 小时 00 分 01 秒"}};
    for (const TakenCase& c : cases) {
        // The nanosecond count names the failing row.
        EXPECT_EQ(TakenText(c.taken), c.text) << c.taken.count() << " ns";
    }
}

}  // namespace
}  // namespace qubrelo::get
