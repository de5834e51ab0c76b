/*
 * Checks how a save template turns an id, a slot and an instant into a file name, which templates
 * Parse refuses and with what message, and how NumberedName numbers a taken name. Filled cases run
 * one fixed instant through Fill and compare whole names, and long cases check the cut to
 * kSaveNameLimit at a character boundary. A seeded random test feeds hostile ids through several
 * templates and judges each result, with its numbered forms, by BrokenRule, a separate statement
 * of the naming rules. The window's own formatter and SaveFileName are the references for the
 * date-time fields, the default template and numbering.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <variant>

#include "app/core/SaveNames.h"
#include "app/get/SaveTemplate.h"
#include "text/CodePage.h"
#include "text/DateTime.h"
#include "text/Utf8.h"

namespace qubrelo::get {
namespace {

// Parameterized test names may hold only letters, digits and underscores. Every other byte, each
// byte of a multibyte character included, becomes '_', so two labels that differ only in such
// bytes would get the same name.
std::string RowName(std::string name) {
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// --- Templates filled --------------------------------------------------------------------------

struct FilledCase {
    const char* name;
    std::string text;
    std::string id;
    Slot slot;
    // This is what the environment's uses24HourClock reports; with false, the hour 20 is written
    // as 08 in both {time} and {datetime}.
    bool clock24;
    std::string expected;
};

class FilledTemplate : public ::testing::TestWithParam<FilledCase> {};

TEST_P(FilledTemplate, GivesTheName) {
    const FilledCase& c = GetParam();
    // now is left empty, because the instant comes from the fixed calendar value below and only
    // the clock choice varies.
    const DateTimeEnvironment clock{.now = {}, .uses24HourClock = [&c] { return c.clock24; }};
    const auto parsed = SaveTemplate::Parse(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    const DateTimeValue when = DateTimeFromCalendar(2026, 12, 12, 20, 51, 16);
    EXPECT_EQ(parsed->Fill({c.id, c.slot, when, clock}), c.expected);
}

// Ids are mended byte for byte. In the separators-and-controls row, the slash, backslash, escape,
// delete and the two-byte C1 control each become one '_'. Leading and trailing runs of dots and
// spaces become one underscore each, while inner ones stay. A device word before the first dot
// gets '_' right after it, so "aux  .mp3" gives "aux_  .mp3". "CON " only has its trailing space
// replaced, which already ends the device word. The partial tag is broken at its dot, and only in
// its own letter case.
const FilledCase kFilled[] = {
    {"default: the window's name after the id", std::string(kDefaultSaveTemplate), "4242",
     Slot::Kbps128, true, "4242-128BT----2026年12月12日 20时51分16秒.MP3"},
    {"default for the source file: no prefix", std::string(kDefaultSaveTemplate), "4242",
     Slot::Source, true, "4242-2026年12月12日 20时51分16秒.MP3"},
    {"every field", "{id}~{bitrate}~{prefix}~{datetime}~{date}~{time}.{ext}", "7", Slot::Kbps64,
     true, "7~64~64BT----~2026年12月12日 20时51分16秒~2026年12月12日~20时51分16秒.MP3"},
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
    {"an id of one dot", "{id}", ".", Slot::Kbps128, true, "_"},
    // Leading dots would hide the file; Windows drops trailing dots and spaces.
    {"an id with dots around other text", "{id}", "..a..", Slot::Kbps128, true, "__a__"},
    {"dots and spaces inside an id stay", "{id}", "a. .b c", Slot::Kbps128, true, "a. .b c"},
    {"an id naming a dotfile", "{id}", ".bash_profile", Slot::Kbps128, true, "_bash_profile"},
    {"an id with a trailing dot", "{id}", "x.", Slot::Kbps128, true, "x_"},
    {"an id with a trailing space", "{id}", "y ", Slot::Kbps128, true, "y_"},
    {"an id ending in dots and spaces", "{id}", "z . .", Slot::Kbps128, true, "z____"},
    {"a trailing dot of the id before the extension", "{id}.{ext}", "x.", Slot::Kbps128, true,
     "x_.MP3"},
    {"a template's own leading dot stays", ".{id}.{ext}", "5004", Slot::Kbps128, true, ".5004.MP3"},
    // What Windows and FAT/exFAT refuse.
    {"every character Windows refuses", "{id}", "a<b>c:d\"e|f?g*h", Slot::Kbps128, true,
     "a_b_c_d_e_f_g_h"},
    {"a colon that would name a stream", "{id}.{ext}", "a:b", Slot::Kbps128, true, "a_b.MP3"},
    // Device names, by the part before the first dot, in any letter case.
    {"a device name", "{id}", "CON", Slot::Kbps128, true, "CON_"},
    {"a device name in lower case", "{id}", "nul", Slot::Kbps128, true, "nul_"},
    {"a numbered device name", "{id}", "Com9", Slot::Kbps128, true, "Com9_"},
    {"a device name with an extension", "{id}", "LPT1.txt", Slot::Kbps128, true, "LPT1_.txt"},
    {"a device name before the template's extension", "{id}.{ext}", "prn", Slot::Kbps128, true,
     "prn_.MP3"},
    {"a device name with spaces before its extension", "{id}", "aux  .mp3", Slot::Kbps128, true,
     "aux_  .mp3"},
    {"a device name with a superscript digit", "{id}", "com\xc2\xb9", Slot::Kbps128, true,
     "com\xc2\xb9_"},
    {"the console's input", "{id}", "CONIN$.x", Slot::Kbps128, true, "CONIN$_.x"},
    {"a device name the literal text completes", "CO{id}", "N", Slot::Kbps128, true, "CON_"},
    {"a device name with a trailing space is mended once", "{id}", "CON ", Slot::Kbps128, true,
     "CON_"},
    {"longer than a device name", "{id}", "CONSOLE.txt", Slot::Kbps128, true, "CONSOLE.txt"},
    {"COM10 is no device", "{id}", "COM10", Slot::Kbps128, true, "COM10"},
    {"NULL is no device", "{id}", "NULL.MP3", Slot::Kbps128, true, "NULL.MP3"},
    {"a device name after other text", "{id}", "xCON", Slot::Kbps128, true, "xCON"},
    {"a device name after the first dot", "{id}", "a.CON", Slot::Kbps128, true, "a.CON"},
    // The partial files' tag.
    {"an id holding the partial tag", "{id}", ".song.qubrelo-part-ABC123", Slot::Kbps128, true,
     "_song_qubrelo-part-ABC123"},
    {"the tag twice", "{id}", "a.qubrelo-part-b.qubrelo-part-c", Slot::Kbps128, true,
     "a_qubrelo-part-b_qubrelo-part-c"},
    {"the tag made by an id and the literal text", "{id}-part-{bitrate}", "x.qubrelo",
     Slot::Kbps128, true, "x_qubrelo-part-128"},
    {"the tag in another letter case is no tag", "{id}", "a.QUBRELO-PART-b", Slot::Kbps128, true,
     "a.QUBRELO-PART-b"},
};

// Rows are named through RowName, so the labels in one array must still differ after it.
INSTANTIATE_TEST_SUITE_P(Cases, FilledTemplate, ::testing::ValuesIn(kFilled),
                         [](const auto& info) { return RowName(info.param.name); });

std::string Repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Names over the limit lose the end of the text before the extension, at a character.
const FilledCase kLong[] = {
    {"at the limit", "{id}", std::string(kSaveNameLimit, 'a'), Slot::Kbps128, true,
     std::string(kSaveNameLimit, 'a')},
    {"one byte over", "{id}", std::string(kSaveNameLimit + 1, 'a'), Slot::Kbps128, true,
     std::string(kSaveNameLimit, 'a')},
    {"255 bytes with an extension", "{id}", std::string(251, 'n') + ".MP3", Slot::Kbps128, true,
     std::string(kSaveNameLimit - 4, 'n') + ".MP3"},
    {"the template's extension kept", "{id}.{ext}", std::string(300, 'a'), Slot::Kbps128, true,
     std::string(kSaveNameLimit - 4, 'a') + ".MP3"},
    {"255 Chinese characters", "{id}", Repeated("歌", 255), Slot::Kbps128, true,
     Repeated("歌", kSaveNameLimit / 3)},
    {"255 Chinese characters before the extension", "{id}.{ext}", Repeated("歌", 255),
     Slot::Kbps128, true, Repeated("歌", (kSaveNameLimit - 4) / 3) + ".MP3"},
    {"four-byte characters", "{id}", Repeated("\xf0\x9f\x8e\xb5", 100), Slot::Kbps128, true,
     Repeated("\xf0\x9f\x8e\xb5", kSaveNameLimit / 4)},
    {"a long part after the last dot is no extension", "{id}", "a." + std::string(300, 'b'),
     Slot::Kbps128, true, "a." + std::string(kSaveNameLimit - 2, 'b')},
    {"a cut that ends in a space", "{id}", std::string(kSaveNameLimit - 1, 'a') + " bcd",
     Slot::Kbps128, true, std::string(kSaveNameLimit - 1, 'a') + "_"},
};

// 251 'n' plus ".MP3" is over the limit, so the extension stays and the text before it shrinks to
// kSaveNameLimit - 4 bytes. Three-byte characters keep kSaveNameLimit / 3 whole ones, never part
// of a sequence. A long part after the last dot is cut like any other text. A cut that lands on a
// space has that space replaced, since no name may end in one.
INSTANTIATE_TEST_SUITE_P(Long, FilledTemplate, ::testing::ValuesIn(kLong),
                         [](const auto& info) { return RowName(info.param.name); });

// Whether a name breaks a rule of names that every system keeps; what it breaks, or empty.
// Written from Windows' and FAT's rules, not from the code that mends names.
std::string BrokenRule(const std::string& name, bool templateHidesIt) {
    if (name.empty() || name == "." || name == "..") return "empty, . or ..";
    if (name.size() > kSaveNameLimit) return "over the limit";
    // Beyond the limit itself, the name plus 21 bytes must fit in 255, the room this check sets
    // aside for the partial file's name.
    if (name.size() + 21 > 255) return "its partial file's name over 255 bytes";
    for (std::size_t at = 0; at < name.size();) {
        // A zero length marks bytes that start no valid UTF-8 sequence. Stepping by whole
        // sequences means only lead bytes are tested below, and lead bytes of multibyte characters
        // are 0xC2 or above, so they never match a refused character.
        const std::size_t length = ValidUtf8Sequence(std::string_view(name).substr(at));
        if (length == 0) return "not UTF-8";
        const unsigned char c = static_cast<unsigned char>(name[at]);
        if (c < 0x20 || c == 0x7f ||
            std::string_view("<>:\"|?*/\\").find(name[at]) != std::string_view::npos) {
            return "a refused character";
        }
        at += length;
    }
    // A leading dot is allowed only when the template itself starts with one, as ".{id}" does; an
    // id may never make a name hidden.
    if (name.front() == '.' && !templateHidesIt) return "hidden";
    // Windows drops a trailing dot or space, so such a name would land under another name.
    if (name.back() == '.' || name.back() == ' ') return "a trailing dot or space";
    if (name.find(".qubrelo-part-") != std::string::npos) return "the partial tag";
    // The device check reads the word before the first dot, with trailing spaces removed and in
    // upper case, so "aux  .mp3" is judged as AUX.
    std::string word = name.substr(0, name.find('.'));
    while (!word.empty() && word.back() == ' ') word.pop_back();
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::set<std::string> kDevices = {
        "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM1", "COM2",
        "COM3", "COM4", "COM5", "COM6", "COM7",   "COM8",    "COM9", "LPT1",
        "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",   "LPT7",    "LPT8", "LPT9"};
    // Only these exact words count, so COM10 and CONSOLE pass.
    if (kDevices.contains(word)) return "a device name";
    return {};
}

// Random ids made of the pieces that break names, through templates that put them anywhere: every
// name, and every numbered form of it, keeps every rule.
TEST(FilledTemplate, RandomHostileIdsGiveNamesEverySystemKeeps) {
    // Each piece breaks a rule alone or joined with others. They cover dots and spaces at the
    // ends, device words, refused and control bytes, an invalid byte, and multibyte characters a
    // cut could split. The partial tag appears whole and in halves that can meet, and 60 'x' let a
    // dozen pieces pass the length limit.
    const std::string pieces[] = {".",
                                  " ",
                                  "CON",
                                  "nul",
                                  "Com1",
                                  ":",
                                  "*",
                                  "\"",
                                  "/",
                                  "\\",
                                  "<",
                                  "|",
                                  "\x01",
                                  "\x7f",
                                  "\xff",
                                  "歌",
                                  "\xf0\x9f\x8e\xb5",
                                  ".qubrelo-part-",
                                  "qubrelo",
                                  "-part-",
                                  "a",
                                  "lpt9",
                                  Repeated("x", 60)};
    // The templates put the id alone, before an extension, after a literal dot, before literal
    // text that completes the partial tag, after text that completes a device name, and before
    // fixed literal text.
    const char* templates[] = {"{id}",        "{id}.{ext}",
                               ".{id}",       "{id}-part-{bitrate}",
                               "CO{id}",      "{id} {prefix}{datetime}.MP3",
                               "{id}.qubrelo"};
    // A fixed seed makes every run draw the same ids, so a failure repeats.
    std::mt19937 random(20261212);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> count(1, 12);
    for (const char* text : templates) {
        const auto parsed = SaveTemplate::Parse(text);
        ASSERT_TRUE(parsed.ok()) << text;
        const SaveTemplate& saveTemplate = *parsed;
        // Seven templates times 400 rounds give 2800 ids, each checked in four numbered forms.
        for (int round = 0; round < 400; ++round) {
            std::string id;
            for (int n = count(random); n > 0; --n) id += pieces[piece(random)];
            // The source slot leaves {prefix} empty, as the filled cases show, and only the id is
            // varied.
            const std::string name = saveTemplate.Fill({id, Slot::Source, 0});
            const bool hidden = text[0] == '.';
            // NumberedName adds " (n)" and may cut the name again, so each numbered form must keep
            // the rules too; 123456789 gives the longest suffix tried.
            for (const int number : {1, 2, 10, 123456789}) {
                const std::string numbered = NumberedName(name, number);
                const std::string broken = BrokenRule(numbered, hidden);
                EXPECT_TRUE(broken.empty()) << broken << ": " << ::testing::PrintToString(numbered)
                                            << " from id " << ::testing::PrintToString(id);
            }
        }
    }
}

// The date-time fields are the window's texts, checked against its formatter at another instant.
TEST(FilledTemplate, DateTimeFieldsAreTheWindowsTexts) {
    const DateTimeEnvironment clock{.now = {}, .uses24HourClock = [] { return true; }};
    const DateTimeValue when = DateTimeFromCalendar(2031, 1, 2, 3, 4, 5);
    const auto parsed = SaveTemplate::Parse("{datetime}~{date}~{time}");
    ASSERT_TRUE(parsed.ok());
    // Each field must equal what the window's formatter gives for the same instant and clock.
    const std::string window = TextToUtf8(FormatDateTimeText(when, {}, {}, clock));
    const std::string date = TextToUtf8(FormatDateTimeText(when, 0, 1, clock));
    const std::string time = TextToUtf8(FormatDateTimeText(when, 0, 3, clock));
    // The full text must be the date, a space and the time, so the three fields agree with one
    // another.
    EXPECT_EQ(window, date + " " + time);
    EXPECT_EQ(parsed->Fill({"1", Slot::Kbps128, when, clock}), window + "~" + date + "~" + time);
}

TEST(DefaultTemplate, IsTheWindowsNameWithTheIdInFront) {
    const DateTimeValue when = DateTimeFromCalendar(2026, 12, 12, 20, 51, 16);
    // For every slot the default name is "99-" before the window's first name, SaveFileName with
    // attempt 1, built from the slot's prefix and the formatted instant.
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
    const char* messagePart;
};

class RefusedTemplate : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTemplate, SaysWhy) {
    const auto parsed = SaveTemplate::Parse(GetParam().text);
    ASSERT_FALSE(parsed.ok()) << GetParam().text;
    // Only part of the message is checked, so each row pins the reason without fixing the words
    // around it.
    EXPECT_NE(parsed.error().text.find(GetParam().messagePart), std::string::npos)
        << parsed.error().text;
}

// Templates are judged as written, with fields that may be empty. {prefix} is empty for the source
// file, so "{prefix}" alone, "{id}.{prefix}" and "Lpt9{prefix}.MP3" are refused for what the
// source name would be. Field names match only in their exact letter case. A doubled closing brace
// is literal, so "{id}}}}" leaves one } unpaired.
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
    // What Windows and FAT/exFAT refuse, named.
    {"colon", "a:{id}", "不能含有字符 :"},
    {"question mark", "{id}?", "不能含有字符 ?"},
    {"angle brackets", "<{id}>", "不能含有字符 <"},
    {"vertical bar", "{id}|x", "不能含有字符 |"},
    {"double quote", "\"{id}\"", "不能含有字符 \""},
    {"asterisk", "{id}*.{ext}", "不能含有字符 *"},
    {"trailing dot", "{id}.", "不能以 . 结尾"},
    {"trailing space", "{id} ", "不能以空格结尾"},
    {"trailing dot of the source file's name", "{id}.{prefix}", "不能以 . 结尾"},
    {"device name with an extension", "CON.{ext}", "设备名 CON"},
    {"device name alone, in lower case", "nul", "设备名 nul"},
    {"device name of the source file's name", "Lpt9{prefix}.MP3", "设备名 Lpt9"},
    {"device name with spaces before the dot", "aux .{ext}", "设备名 aux"},
    // The partial files' tag, which no saved name may hold.
    {"partial tag", ".x.qubrelo-part-{id}", "不能含有 .qubrelo-part-"},
    {"partial tag around the prefix", "{id}.qubrelo{prefix}-part-x", "不能含有 .qubrelo-part-"},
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

// Number 1 leaves the name as it is; other numbers put " (n)" before the extension after the last
// dot. A leading dot, or a long tail after the last dot, counts as no extension. A name already at
// the limit loses four bytes, the length of " (2)", before its extension. 76 three-byte characters
// lose one whole character to make room for " (10)".
INSTANTIATE_TEST_SUITE_P(
    Cases, Numbered,
    ::testing::Values(NumberedCase{"first_is_the_name", "a.MP3", 1, "a.MP3"},
                      NumberedCase{"second", "a.MP3", 2, "a (2).MP3"},
                      NumberedCase{"last_dot_only", "a.b.MP3", 10, "a.b (10).MP3"},
                      NumberedCase{"no_extension", "song", 3, "song (3)"},
                      NumberedCase{"a_leading_dot_is_no_extension", ".hidden", 2, ".hidden (2)"},
                      NumberedCase{"unicode", "歌.MP3", 4, "歌 (4).MP3"},
                      NumberedCase{"a_long_part_after_the_last_dot_is_no_extension",
                                   "Mr. Smith's long talk", 2, "Mr. Smith's long talk (2)"},
                      NumberedCase{"a_name_at_the_limit_is_cut_before_its_number",
                                   std::string(kSaveNameLimit - 4, 'a') + ".MP3", 2,
                                   std::string(kSaveNameLimit - 8, 'a') + " (2).MP3"},
                      NumberedCase{"cut_at_a_character", Repeated("歌", 76) + ".MP3", 10,
                                   Repeated("歌", 75) + " (10).MP3"}),
    [](const auto& info) { return std::string(info.param.name); });

// The window's numbering is the reference.
TEST(Numbered, AsTheWindowNumbersATakenName) {
    // The base is built from a prefix and a formatted instant as the window builds its names.
    // NumberedName must match SaveFileName for every attempt, and the first attempt leaves the
    // name unchanged.
    const Text base = "128BT----" + FormatDateTimeText(DateTimeFromCalendar(2026, 1, 2, 3, 4, 5));
    const std::string name = TextToUtf8(SaveFileName(base, 1));
    for (int attempt = 1; attempt <= 30; ++attempt) {
        EXPECT_EQ(NumberedName(name, attempt), TextToUtf8(SaveFileName(base, attempt)));
    }
}

}  // namespace
}  // namespace qubrelo::get
