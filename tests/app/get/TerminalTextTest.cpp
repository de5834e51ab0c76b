#include <gtest/gtest.h>
#include <locale.h>
#include <wchar.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "app/get/TerminalText.h"
#include "platform/console/Console.h"

namespace qubrelo::get {
namespace {

using console::EscapeForTerminal;

struct EscapeCase {
    const char* name;
    std::string text;
    std::string shown;
};

class EscapeForTerminalTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeForTerminalTest, ShowsControlsAndBadBytesAsEscapes) {
    EXPECT_EQ(EscapeForTerminal(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeForTerminalTest,
    ::testing::Values(
        EscapeCase{"plain_link_kept", "http://a.example/s?x=1#id=42",
                   "http://a.example/s?x=1#id=42"},
        EscapeCase{"chinese_kept", "声音 链接", "声音 链接"},
        EscapeCase{"title_change", "#id=1\x1b]0;owned\x07", "#id=1\\x1b]0;owned\\x07"},
        EscapeCase{"cursor_move_and_clear", "\x1b[2A\x1b[2K", "\\x1b[2A\\x1b[2K"},
        EscapeCase{"fake_line", "42\r完成：43\n", "42\\x0d完成：43\\x0a"},
        EscapeCase{"tab_and_nul", std::string("a\tb\0c", 5), "a\\x09b\\x00c"},
        EscapeCase{"delete", "a\x7f", "a\\x7f"},
        EscapeCase{"c1_csi",
                   "a\xc2\x9b"
                   "2J",
                   "a\\xc2\\x9b2J"},
        EscapeCase{"c1_first_and_last", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
        EscapeCase{"just_past_c1_kept", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
        EscapeCase{"stray_continuation", "a\x80z", "a\\x80z"},
        EscapeCase{"invalid_lead", "\xff\xfe", "\\xff\\xfe"},
        EscapeCase{"cut_sequence", "\xe5\xa3", "\\xe5\\xa3"},
        EscapeCase{"cut_sequence_then_ascii", "\xe5\xa3x", "\\xe5\\xa3x"},
        EscapeCase{"overlong_slash", "\xc0\xaf", "\\xc0\\xaf"},
        EscapeCase{"overlong_three_bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        EscapeCase{"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        EscapeCase{"past_the_last_code_point", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        EscapeCase{"four_bytes_kept", "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a terminal acts on: C0, DEL, C1, and bytes that do not decode.
bool TerminalSafe(const std::string& text) {
    std::u32string decoded;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x20 || lead == 0x7F) return false;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        // A reference decoder: the length from the lead, then the code point's own range.
        const std::size_t length = lead >= 0xF8   ? 0
                                   : lead >= 0xF0 ? 4
                                   : lead >= 0xE0 ? 3
                                   : lead >= 0xC0 ? 2
                                                  : 0;
        if (length == 0 || at + length > text.size()) return false;
        char32_t code = lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
            (code >= 0x80 && code <= 0x9F)) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string RandomBytes(std::mt19937& random) {
    // Mostly the bytes that matter: controls, UTF-8 leads and continuations, backslashes.
    static constexpr unsigned char kPicks[] = {0x00, 0x07, 0x0A, 0x1B, 0x5B, 0x5C, 0x61,
                                               0x7F, 0x80, 0x9B, 0xA0, 0xBF, 0xC0, 0xC2,
                                               0xE0, 0xE5, 0xED, 0xF0, 0xF4, 0xF5, 0xFF};
    std::uniform_int_distribution<std::size_t> length(0, 12);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kPicks) - 1);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::string bytes;
    for (std::size_t n = length(random); n > 0; --n) {
        bytes += static_cast<char>(n % 3 == 0 ? anyByte(random) : kPicks[pick(random)]);
    }
    return bytes;
}

TEST(EscapeForTerminal, NothingATerminalActsOnSurvivesAndSafeTextIsKept) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 20000; ++round) {
        const std::string bytes = RandomBytes(random);
        const std::string shown = EscapeForTerminal(bytes);
        ASSERT_TRUE(TerminalSafe(shown)) << ::testing::PrintToString(bytes);
        if (TerminalSafe(bytes)) {
            ASSERT_EQ(shown, bytes);
        }
    }
}

TEST(EscapeJsonControls, SameValueWithNoRawControls) {
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        const nlohmann::json value = {{"link", RandomBytes(random)}, {"error", "链接过长"}};
        const std::string dumped =
            value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        const std::string escaped = EscapeJsonControls(dumped);
        ASSERT_TRUE(TerminalSafe(escaped)) << dumped;
        ASSERT_EQ(nlohmann::json::parse(escaped), nlohmann::json::parse(dumped)) << dumped;
    }
}

// --- Columns --------------------------------------------------------------------------------

struct ColumnsCase {
    const char* name;
    std::string text;
    std::size_t columns;
};

class DisplayColumnsTest : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(DisplayColumnsTest, CountsWideCharactersTwice) {
    EXPECT_EQ(DisplayColumns(GetParam().text), GetParam().columns);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayColumnsTest,
    ::testing::Values(
        ColumnsCase{"empty", "", 0}, ColumnsCase{"ascii", "4242  a.MP3", 11},
        ColumnsCase{"cjk", "已保存", 6}, ColumnsCase{"mixed", "a已b存c", 7},
        ColumnsCase{"fullwidth_brackets", "（1 字节）", 10},
        ColumnsCase{"ideographic_space", "\u3000", 2},
        ColumnsCase{"halfwidth_katakana", "\uFF71", 1}, ColumnsCase{"hangul", "\uD55C", 2},
        ColumnsCase{"emoji", "\U0001F3B5", 2}, ColumnsCase{"plane_two_ideograph", "\U00020000", 2},
        ColumnsCase{"latin_with_accent", "caf\u00E9", 4}, ColumnsCase{"ellipsis", "\u2026", 1},
        // Counted one where a terminal adds nothing: never fewer than it shows.
        ColumnsCase{"combining_mark", "e\u0301", 2}, ColumnsCase{"invalid_bytes", "\xff\xfe", 2},
        ColumnsCase{"cut_sequence", "\xe5\xa3", 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct CutCase {
    const char* name;
    std::string text;
    std::size_t columns;
    std::string leading;
    std::string trailing;
};

class CutToColumnsTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutToColumnsTest, KeepsWholeCharactersWithinTheColumns) {
    const CutCase& c = GetParam();
    EXPECT_EQ(LeadingColumns(c.text, c.columns), c.leading);
    EXPECT_EQ(TrailingColumns(c.text, c.columns), c.trailing);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutToColumnsTest,
    ::testing::Values(CutCase{"ascii_exact_fit", "abcd", 4, "abcd", "abcd"},
                      CutCase{"ascii_one_column_short", "abcd", 3, "abc", "bcd"},
                      CutCase{"ascii_room_to_spare", "ab", 10, "ab", "ab"},
                      CutCase{"cjk_exact_fit", "已保存", 6, "已保存", "已保存"},
                      CutCase{"cjk_one_column_short", "已保存", 5, "已保", "保存"},
                      CutCase{"cjk_in_one_column", "已保存", 1, "", ""},
                      CutCase{"mixed_exact_fit", "a已b存", 6, "a已b存", "a已b存"},
                      CutCase{"mixed_one_column_short", "a已b存", 5, "a已b", "已b存"},
                      CutCase{"wide_character_left_whole", "ab已", 3, "ab", "b已"},
                      CutCase{"no_columns", "abc", 0, "", ""},
                      CutCase{"invalid_bytes_one_each", "\xff\xfe", 1, "\xff", "\xfe"},
                      CutCase{"four_byte_characters", "\U0001F3B5x\U0001F3B5", 3, "\U0001F3B5x",
                              "x\U0001F3B5"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string Utf8(char32_t code) {
    std::string bytes;
    if (code < 0x80) {
        bytes += static_cast<char>(code);
    } else if (code < 0x800) {
        bytes += static_cast<char>(0xC0 | code >> 6);
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        bytes += static_cast<char>(0xE0 | code >> 12);
        bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | code >> 18);
        bytes += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    }
    return bytes;
}

// Checked against the C library's wcwidth in C.UTF-8, code point by code point: a character it
// counts wide is counted wide, so a row cut to the terminal's width never wraps; below the
// Hangul block (Latin, Greek, Cyrillic, the symbols) the counts agree.
TEST(DisplayColumns, NeverFewerThanTheCLibrarysWidth) {
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    ASSERT_NE(utf8, nullptr);
    const locale_t previous = ::uselocale(utf8);
    std::vector<std::string> wrong;
    for (char32_t code = 0xA0; code <= 0x10FFFF; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF) continue;
        const int reference = ::wcwidth(static_cast<wchar_t>(code));
        const std::size_t ours = DisplayColumns(Utf8(code));
        const bool right = reference == 2                    ? ours == 2
                           : reference == 1 && code < 0x1100 ? ours == 1
                                                             : ours >= 1;
        if (!right && wrong.size() < 20) {
            char shown[64];
            std::snprintf(shown, sizeof shown, "U+%04X: %zu, wcwidth %d",
                          static_cast<unsigned>(code), ours, reference);
            wrong.emplace_back(shown);
        }
    }
    ::uselocale(previous);
    ::freelocale(utf8);
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

}  // namespace
}  // namespace qubrelo::get
