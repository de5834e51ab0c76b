/*
 * Checks the save-name template through its public calls. SaveTemplate::Parse returns either a
 * template or a message string, and Fill turns an id, a slot and an instant into a file name.
 * Parameterized tables cover filled names, refused templates and numbered names, and each row is
 * named through RowName. Two plain tests compare the results against the window's own SaveFileName
 * and FormatDateTimeText. The filled cases pin the 12- or 24-hour choice with a
 * ScopedDateTimeEnvironment.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "app/core/SaveNames.h"
#include "app/get/SaveTemplate.h"
#include "text/CodePage.h"
#include "text/DateTime.h"

namespace qubrelo::get {
namespace {

// gtest accepts only letters, digits and underscores in parameter names, so every other byte
// becomes '_'. A multi-byte character becomes several underscores, and "a field twice" becomes
// "a_field_twice". Rows must stay distinct after this mapping.
std::string RowName(std::string name) {
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// --- Templates filled --------------------------------------------------------------------------

struct FilledCase {
    // Row label, which is also the gtest parameter name after RowName.
    const char* name;
    std::string text;
    std::string id;
    // Picks what {bitrate} and {prefix} give. In these rows Slot::Source yields "source" and an
    // empty prefix.
    Slot slot;
    // Returned by the environment's uses24HourClock for this row.
    bool clock24;
    std::string expected;
};

class FilledTemplate : public ::testing::TestWithParam<FilledCase> {};

TEST_P(FilledTemplate, GivesTheName) {
    const FilledCase& c = GetParam();
    // The lambda captures c by reference, which holds because c lives for the whole test body. The
    // environment must stay alive until Fill has formatted the time.
    const ScopedDateTimeEnvironment clock(
        {.now = {}, .uses24HourClock = [&c] { return c.clock24; }});
    const auto parsed = SaveTemplate::Parse(c.text);
    // The streamed message is built only when the assertion fails, so std::get<std::string> reads
    // the refusal text only in that case.
    ASSERT_TRUE(std::holds_alternative<SaveTemplate>(parsed)) << std::get<std::string>(parsed);
    // 20:51:16 shows as 08 in the row that sets clock24 to false.
    const DateTimeValue when = DateTimeFromCalendar(2026, 12, 12, 20, 51, 16);
    EXPECT_EQ(std::get<SaveTemplate>(parsed).Fill({c.id, c.slot, when}), c.expected);
}

// Rows show how the id is cleaned. '/', '\', ESC, DEL and the two-byte C1 character each become
// one '_', as in "a/b\c…z" giving "a_b_c_[2J__z". Each invalid UTF-8 byte also becomes one '_'. An
// id made only of dots becomes underscores, while dots mixed with other text stay. Doubled braces
// give one literal brace.
const FilledCase kFilled[] = {
    {"default: the window's name after the id", std::string(kDefaultSaveTemplate), "4242",
     Slot::Kbps128, true, "4242-128BT----2026年12月12日 20时51分16秒.MP3"},
    {"default for the source file: no prefix", std::string(kDefaultSaveTemplate), "4242",
     Slot::Source, true, "4242-2026年12月12日 20时51分16秒.MP3"},
    {"every field", "{id}|{bitrate}|{prefix}|{datetime}|{date}|{time}.{ext}", "7", Slot::Kbps64,
     true, "7|64|64BT----|2026年12月12日 20时51分16秒|2026年12月12日|20时51分16秒.MP3"},
    {"time on a 12-hour clock", "{time} {datetime}", "7", Slot::Kbps32, false,
     "08时51分16秒 2026年12月12日 08时51分16秒"},
    {"bitrate 32", "{bitrate}{prefix}", "7", Slot::Kbps32, true, "3232BT----"},
    {"bitrate of the source file", "{bitrate}-{prefix}-", "7", Slot::Source, true, "source--"},
    {"a field twice", "{id}{id}", "12", Slot::Kbps128, true, "1212"},
    {"no field at all", "song.MP3", "7", Slot::Kbps128, true, "song.MP3"},
    {"literal braces around a field", "{{{id}}}.{ext}", "7", Slot::Kbps128, true, "{7}.MP3"},
    {"literal braces alone", "}}{{x{{}}", "7", Slot::Kbps128, true, "}{x{}"},
    {"doubled braces keep a field's name literal", "{{id}}", "7", Slot::Kbps128, true, "{id}"},
    {"unicode literal text", "歌曲 ♪ {id} — 🎵.{ext}", "7", Slot::Kbps128, true, "歌曲 ♪ 7 — 🎵.MP3"},
    {"unicode id kept", "{id}", "声音ü", Slot::Kbps128, true, "声音ü"},
    {"separators and controls in the id", "{id}.{ext}", "a/b\\c\x1b[2J\x7f\xc2\x9bz", Slot::Kbps128,
     true, "a_b_c_[2J__z.MP3"},
    {"bytes of the id that are not UTF-8", "{id}", "a\xff\xc3", Slot::Kbps128, true, "a__"},
    {"an id of two dots", "{id}", "..", Slot::Kbps128, true, "__"},
    {"an id of one dot after a literal dot", ".{id}", ".", Slot::Kbps128, true, "._"},
    {"an id with dots among other text", "{id}", "..a..", Slot::Kbps128, true, "..a.."},
};

// RowName turns each label into a valid gtest test name.
INSTANTIATE_TEST_SUITE_P(Cases, FilledTemplate, ::testing::ValuesIn(kFilled),
                         [](const auto& info) { return RowName(info.param.name); });

// The date-time fields are the window's texts, checked against its formatter at another instant.
TEST(FilledTemplate, DateTimeFieldsAreTheWindowsTexts) {
    const ScopedDateTimeEnvironment clock({.now = {}, .uses24HourClock = [] { return true; }});
    const DateTimeValue when = DateTimeFromCalendar(2031, 1, 2, 3, 4, 5);
    const auto parsed = SaveTemplate::Parse("{datetime}|{date}|{time}");
    ASSERT_TRUE(std::holds_alternative<SaveTemplate>(parsed));
    // The (0, 1) and (0, 3) arguments are taken here as the date part and the time part. The first
    // EXPECT confirms that the full text is exactly date, space, time.
    const std::string window = TextToUtf8(FormatDateTimeText(when));
    const std::string date = TextToUtf8(FormatDateTimeText(when, 0, 1));
    const std::string time = TextToUtf8(FormatDateTimeText(when, 0, 3));
    EXPECT_EQ(window, date + " " + time);
    EXPECT_EQ(std::get<SaveTemplate>(parsed).Fill({"1", Slot::Kbps128, when}),
              window + "|" + date + "|" + time);
}

// For every slot, the default-constructed template must give "99-" followed by the window's first
// name for prefix plus time. No clock environment is set, so both sides use the same process
// setting.
TEST(DefaultTemplate, IsTheWindowsNameWithTheIdInFront) {
    const DateTimeValue when = DateTimeFromCalendar(2026, 12, 12, 20, 51, 16);
    for (const Slot slot : kAllSlots) {
        const Text windowBase = std::string(SaveNamePrefix(slot)) + FormatDateTimeText(when);
        EXPECT_EQ(SaveTemplate().Fill({"99", slot, when}),
                  "99-" + TextToUtf8(SaveFileName(windowBase, 1)));
    }
}

// --- Templates refused -------------------------------------------------------------------------

struct RefusedCase {
    const char* name;
    std::string text;
    // Only a substring match is required, so the message may carry more text around this part.
    const char* messagePart;
};

class RefusedTemplate : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTemplate, SaysWhy) {
    const auto parsed = SaveTemplate::Parse(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << GetParam().text;
    EXPECT_NE(std::get<std::string>(parsed).find(GetParam().messagePart), std::string::npos)
        << std::get<std::string>(parsed);
}

// "{ID}" shows that field names are case-sensitive. In "{id}}}}", the field is followed by "}}"
// (one literal brace) and a lone "}", which is refused. Per its label, "{prefix}" alone is empty
// for the source file, and ".{prefix}." leaves ".." there. Both count as empty names.
const RefusedCase kRefused[] = {
    {"unknown field", "{title}.{ext}", "未知字段 {title}"},
    {"unknown field in the letter case of another", "{ID}", "未知字段 {ID}"},
    {"field with spaces", "{ id }", "未知字段 { id }"},
    {"empty field", "a{}", "空字段 {}"},
    {"unclosed brace", "{id", "{ 没有闭合"},
    {"unclosed brace after a field", "{id}-{date", "{ 没有闭合"},
    {"lone closing brace", "a}b", "} 没有配对的 {"},
    {"three closing braces", "{id}}}}", "} 没有配对的 {"},
    {"slash", "music/{id}", "路径分隔符"},
    {"backslash", "{id}\\x", "路径分隔符"},
    {"slash alone", "/", "路径分隔符"},
    {"control character", "a\tb{id}", "控制字符"},
    {"C1 control character", "a\xc2\x85{id}", "控制字符"},
    {"bytes that are not UTF-8", "a\xff{id}", "UTF-8"},
    {"empty template", "", "空的文件名"},
    {"prefix alone: empty for the source file", "{prefix}", "空的文件名"},
    {"a dot", ".", "空的文件名"},
    {"two dots", "..", "空的文件名"},
    {"two dots around the prefix", ".{prefix}.", "空的文件名"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedTemplate, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return RowName(info.param.name); });

// --- Numbered names ----------------------------------------------------------------------------

struct NumberedCase {
    const char* name;
    std::string base;
    int number;
    std::string expected;
};

class Numbered : public ::testing::TestWithParam<NumberedCase> {};

TEST_P(Numbered, PutsTheNumberBeforeTheExtension) {
    EXPECT_EQ(NumberedName(GetParam().base, GetParam().number), GetParam().expected);
}

// Number 1 leaves the name unchanged. Higher numbers go before the last dot only, and a dot at the
// very start is not treated as an extension.
INSTANTIATE_TEST_SUITE_P(
    Cases, Numbered,
    ::testing::Values(NumberedCase{"first_is_the_name", "a.MP3", 1, "a.MP3"},
                      NumberedCase{"second", "a.MP3", 2, "a (2).MP3"},
                      NumberedCase{"last_dot_only", "a.b.MP3", 10, "a.b (10).MP3"},
                      NumberedCase{"no_extension", "song", 3, "song (3)"},
                      NumberedCase{"a_leading_dot_is_no_extension", ".hidden", 2, ".hidden (2)"},
                      NumberedCase{"unicode", "歌.MP3", 4, "歌 (4).MP3"}),
    [](const auto& info) { return std::string(info.param.name); });

// The window's numbering is the reference.
TEST(Numbered, AsTheWindowNumbersATakenName) {
    const Text base = "128BT----" + FormatDateTimeText(DateTimeFromCalendar(2026, 1, 2, 3, 4, 5));
    const std::string name = TextToUtf8(SaveFileName(base, 1));
    for (int attempt = 1; attempt <= 30; ++attempt) {
        EXPECT_EQ(NumberedName(name, attempt), TextToUtf8(SaveFileName(base, attempt)));
    }
}

}  // namespace
}  // namespace qubrelo::get
