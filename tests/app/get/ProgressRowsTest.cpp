// The rows of qubrelo-get on a terminal, played into a small terminal model: what they show, and
// that redrawing them leaves exactly the lines written above them.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "app/get/ProgressRows.h"
#include "app/get/TerminalText.h"
#include "tests/app/get/TerminalModel.h"

namespace qubrelo::get {
namespace {

using testing::TerminalModel;

const std::string kName = "128BT----2026年12月12日 22时47分23秒.MP3";  // 40 columns

// A lookup waiting to be tried again.
http::DownloadProgress Retrying(int retry, int limit) {
    http::DownloadProgress progress;
    progress.retry = retry;
    progress.retryLimit = limit;
    return progress;
}

http::DownloadProgress Progress(std::uint64_t received, std::optional<std::uint64_t> total,
                                double bytesPerSecond) {
    http::DownloadProgress progress;
    progress.received = received;
    progress.total = total;
    progress.bytesPerSecond = bytesPerSecond;
    return progress;
}

struct RowCase {
    const char* name;
    LinkRow row;
    std::size_t columns;
    std::string text;
};

class RowTextTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowTextTest, ShowsTheLinkAndItsProgressWithinTheWidth) {
    EXPECT_EQ(RowText(GetParam().row, GetParam().columns), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowTextTest,
    ::testing::Values(
        RowCase{"lookup", {"4242", "", {}}, 80, "4242  查询中"},
        RowCase{"lookup_tried_again", {"4242", "", Retrying(2, 5)}, 80, "4242  查询中 重试 2/5"},
        RowCase{"lookup_tried_again_cut", {"4242", "", Retrying(12, 20)}, 16, "4242  查询中 重"},
        RowCase{
            "save_not_started", {"7", "a.MP3", {}}, 80, "7  a.MP3  已下载 0 B 0 B/s  剩余 --:--"},
        RowCase{"save_whole",
                {"7", "a.MP3", Progress(1024, 2048, 1024)},
                80,
                "7  a.MP3  已下载 1.0 KB / 2.0 KB (50%) 1.0 KB/s  剩余 00:01"},
        RowCase{"size_unknown",
                {"7", "a.MP3", Progress(500, std::nullopt, 0)},
                80,
                "7  a.MP3  已下载 500 B 0 B/s  剩余 --:--"},
        RowCase{"name_shortened_in_its_middle",
                {"4242", kName, Progress(300000, 600000, 100000)},
                80,
                "4242  128BT---…23秒.MP3  已下载 293.0 KB / 585.9 KB (50%) 97.7 KB/s  剩余 00:03"},
        RowCase{"name_whole_when_there_is_room",
                {"4242", kName, Progress(300000, 600000, 100000)},
                103,
                "4242  " + kName + "  已下载 293.0 KB / 585.9 KB (50%) 97.7 KB/s  剩余 00:03"},
        RowCase{"narrower_leaves_the_name_out",
                {"4242", kName, Progress(300000, 600000, 100000)},
                61,
                "4242  已下载 293.0 KB / 585.9 KB (50%) 97.7 KB/s  剩余 00:03"},
        RowCase{"narrower_still_leaves_the_time_left_out",
                {"4242", kName, Progress(300000, 600000, 100000)},
                60,
                "4242  已下载 293.0 KB / 585.9 KB (50%) 97.7 KB/s"},
        RowCase{"narrowest_cuts_the_end",
                {"4242", kName, Progress(300000, 600000, 100000)},
                40,
                "4242  已下载 293.0 KB / 585.9 KB (50%) "},
        RowCase{"cut_before_a_wide_character", {"4242", "", {}}, 10, "4242  查"},
        RowCase{"one_column_holds_nothing", {"4242", "", {}}, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// At every width a row keeps the last column free, shows its id first, and keeps the name
// whole or leaves it out rather than cutting it where the id and the progress fit.
TEST(RowText, FitsEveryWidth) {
    const std::vector<LinkRow> rows = {
        {"1", "", {}},
        {"4242", kName, Progress(300000, 600000, 100000)},
        {"声音9", "已保存的名字很长很长很长很长很长很长很长很长.MP3", Progress(1, 3, 1)},
        {"42", "a.MP3", std::nullopt}};
    for (const LinkRow& row : rows) {
        for (std::size_t columns = 1; columns <= 130; ++columns) {
            const std::string text = RowText(row, columns);
            SCOPED_TRACE(text);
            EXPECT_LE(DisplayColumns(text), columns - 1);
            if (DisplayColumns(row.id) + 2 <= columns - 1) {
                EXPECT_TRUE(text.starts_with(row.id + "  "));
            }
            if (!row.name.empty() && text.find(row.name) == std::string::npos) {
                // Shortened, around an ellipsis, or left out.
                const bool shortened = text.find("…") != std::string::npos;
                EXPECT_TRUE(shortened || text.find(".MP3") == std::string::npos);
            }
        }
    }
}

// --- The terminal model the tests use ---------------------------------------------------------

struct ModelCase {
    const char* name;
    std::size_t columns;
    std::size_t lines;
    std::string bytes;
    std::size_t resizeTo;  // 0: no resize
    std::string after;     // fed after the resize
    std::vector<std::string> screen;
    std::vector<std::string> written;
    std::vector<std::string> unexpected;
};

class TerminalModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(TerminalModelTest, KeepsTheScreenATerminalShows) {
    const ModelCase& c = GetParam();
    TerminalModel terminal(c.columns, c.lines);
    // Fed a byte at a time: a sequence cut between two reads is taken whole.
    for (const char byte : c.bytes) terminal.Feed(std::string(1, byte));
    if (c.resizeTo != 0) terminal.Resize(c.resizeTo);
    terminal.Feed(c.after);
    std::vector<std::string> screen;
    for (const auto& line : terminal.Screen()) screen.push_back(line.text);
    while (!screen.empty() && screen.back().empty()) screen.pop_back();
    EXPECT_EQ(screen, c.screen);
    EXPECT_EQ(terminal.WrittenLines(), c.written);
    EXPECT_EQ(terminal.Unexpected(), c.unexpected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalModelTest,
    ::testing::Values(
        ModelCase{"wide_character_moves_to_the_next_line",
                  5,
                  3,
                  "abcd已",
                  0,
                  "",
                  {"abcd", "已"},
                  {"abcd已"},
                  {}},
        ModelCase{"full_line_then_cr_lf_is_one_line",
                  4,
                  3,
                  "abcd\r\nx",
                  0,
                  "",
                  {"abcd", "x"},
                  {"abcd", "x"},
                  {}},
        ModelCase{"cursor_up_stops_at_the_top",
                  8,
                  3,
                  "a\r\nb\r\n\x1b[9Ac",
                  0,
                  "",
                  {"c", "b"},
                  {"c", "b"},
                  {}},
        ModelCase{"erase_line_and_to_its_end",
                  8,
                  3,
                  "abc\r\x1b[2Kx\r\ndef\rd\x1b[K",
                  0,
                  "",
                  {"x", "d"},
                  {"x", "d"},
                  {}},
        ModelCase{
            "writing_over_half_a_wide_character_blanks_it", 8, 3, "已\rx", 0, "", {"x"}, {"x"}, {}},
        ModelCase{"lines_scroll_into_the_history",
                  8,
                  2,
                  "1\r\n2\r\n3",
                  0,
                  "",
                  {"2", "3"},
                  {"1", "2", "3"},
                  {}},
        ModelCase{"other_sequences_are_noted",
                  8,
                  2,
                  "\x1b[2J\x07\x1b"
                  "7\x1b[?25l",
                  0,
                  "",
                  {},
                  {},
                  {"\\x1b[2J", "\\x07", "\\x1b7", "\\x1b[?25l"}},
        ModelCase{"narrowing_rewraps_and_pushes_the_top_into_the_history",
                  6,
                  3,
                  "ab\r\nabcdef\r\n",
                  3,
                  "X",
                  {"abc", "def", "X"},
                  {"ab", "abcdef", "X"},
                  {}},
        ModelCase{"widening_joins_what_was_wrapped",
                  3,
                  3,
                  "abcdef\r\n",
                  6,
                  "X",
                  {"abcdef", "X"},
                  {"abcdef", "X"},
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Redrawing ----------------------------------------------------------------------------------

// What the terminal gets of the program's bytes: the line discipline writes LF as CR LF.
std::string AsTerminalGetsIt(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Frames of rows and final lines in a random order, with the window resized now and then between
// two frames: in the end the terminal holds the lines written before and the final lines in their
// order, and nothing of any row. (A frame still on its way when the window is resized may find
// rows rewrapped that it counted unwrapped: a race no program can see.)
TEST(ProgressRows, RedrawingLeavesTheFinalLinesOnly) {
    const std::vector<std::string> names = {kName, "a.MP3", "声音的名字.MP3",
                                            "64BT----一个很长很长很长很长很长很长很长的名字.MP3"};
    std::mt19937 random(11);
    const auto pick = [&](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        constexpr std::size_t kLines = 24;
        std::size_t columns = 80;
        TerminalModel terminal(columns, kLines);
        ProgressRows rows({columns, kLines});
        std::vector<std::string> expected;
        // Earlier output fills the screen, as it does where a command is typed.
        for (int line = 0; line < 30; ++line) {
            expected.push_back("earlier " + std::to_string(line));
            terminal.Feed(expected.back() + "\r\n");
        }
        int nextId = 1;
        for (int frame = 0; frame < 60; ++frame) {
            if (pick(8) == 0) {
                columns = 40 + pick(81);
                terminal.Resize(columns);
                rows.Resize({columns, kLines});
            }
            std::vector<LinkRow> running;
            for (std::size_t count = pick(5); count > 0; --count) {
                LinkRow row{std::to_string(nextId + static_cast<int>(count)), {}, {}};
                if (pick(3) != 0) {
                    row.name = names[pick(names.size())];
                    row.progress = Progress(pick(1000) * 1000, 1000000, double(pick(100000)));
                }
                running.push_back(row);
            }
            std::string finals;
            for (std::size_t count = pick(3); count > 0; --count) {
                expected.push_back("完成：" + std::to_string(nextId++) + " " +
                                   std::string(pick(100), 'x') + names[pick(names.size())]);
                finals += expected.back() + "\n";
            }
            if (!finals.empty() || rows.Changed(running)) {
                std::string bytes = rows.Lift();  // before Draw, which changes what it lifts
                bytes += finals;
                bytes += rows.Draw(running);
                terminal.Feed(AsTerminalGetsIt(bytes));
            }
        }
        terminal.Feed(AsTerminalGetsIt(rows.Lift()));
        EXPECT_EQ(terminal.WrittenLines(), expected);
        EXPECT_EQ(terminal.Unexpected(), std::vector<std::string>{});
    }
}

// Rows beyond the screen's height less one line are left out: rows pushed off the top could not
// be reached again to be erased.
TEST(ProgressRows, DrawsNoMoreRowsThanTheScreenHolds) {
    ProgressRows rows({80, 4});
    const std::vector<LinkRow> running = {
        {"1", "", {}}, {"2", "", {}}, {"3", "", {}}, {"4", "", {}}, {"5", "", {}}};
    EXPECT_EQ(rows.Draw(running), "1  查询中\n2  查询中\n3  查询中\n");
    EXPECT_EQ(rows.Lift(), "\r\x1b[3A\x1b[2K\n\x1b[2K\n\x1b[2K\n\x1b[3A");
    EXPECT_EQ(rows.Lift(), "");
}

}  // namespace
}  // namespace qubrelo::get
