/*
 * Tests the text and byte primitives of text/Primitives.h. Positions are 1-based, a byte of 0x80
 * or more opens a two-byte character whose second byte never starts a match, and a space is the
 * ASCII space or the two-byte ideographic space. The edge table holds each case as a lambda whose
 * result Show turns into a string, so results of different types share one column. The model
 * namespace restates find, find-last, replace, split, trim and strip as plain byte walks, and
 * seeded random and costly inputs require the library to agree with it exactly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "text/Primitives.h"

namespace qubrelo {
namespace {

// The two-byte ideographic space, which trimming, stripping and TextToInt treat as a space.
const std::string kIdeographicSpace = "\xA1\xA1";

// Writes the count, then the items joined by '|' inside brackets; At is 1-based. Example: "1:[]"
// is one empty item, "0:[]" no items.
std::string Show(const TextArray& array) {
    std::string shown = std::to_string(array.Count()) + ":[";
    for (int i = 1; i <= array.Count(); ++i) shown += (i > 1 ? "|" : "") + array.At(i);
    return shown + "]";
}
// The "bytes:" prefix keeps a byte result from matching a text result that holds the same bytes.
std::string Show(const ByteBuffer& bytes) {
    return "bytes:" + std::string(bytes.begin(), bytes.end());
}
std::string Show(const Text& text) { return text; }
std::string Show(int value) { return std::to_string(value); }
// Only the sign of TextCompare is checked, so it is reduced to one of three words.
std::string Sign(int value) { return value < 0 ? "negative" : value == 0 ? "0" : "positive"; }

struct EdgeRow {
    const char* name;
    std::function<std::string()> call;
    std::string expected;
};

void PrintTo(const EdgeRow& row, std::ostream* out) { *out << row.name; }

class PrimitiveEdges : public testing::TestWithParam<EdgeRow> {};

TEST_P(PrimitiveEdges, GivesDefinedResult) { EXPECT_EQ(GetParam().call(), GetParam().expected); }

// The expression sits inside a lambda, so it runs when the test calls the row, not when the suite
// is instantiated.
#define ROW(name, expression, expected)                 \
    EdgeRow {                                           \
        name, [] { return Show(expression); }, expected \
    }

// Holds a zero byte in the middle: byte primitives must keep it, while BytesToText stops there.
const ByteBuffer kABzeroC{'a', 'b', 0, 'c'};

// A start below 1 counts as 1, and one past the end gives -1. An empty sought text gives 1
// whenever start is inside the text. FindLast sees only matches ending before position start, so
// with start 4 the '=' at 4 is skipped. Replace never overlaps: "aaa" gives "ba". Split keeps
// empty items in the middle and at the front but drops a trailing one. TextToInt skips leading
// spaces and reads full-width digits; Mid clips its length at the end, while start 0 gives empty.
INSTANTIATE_TEST_SUITE_P(
    Table, PrimitiveEdges,
    testing::Values(
        ROW("FindStartOmitted", TextFind("abcabc", "c", std::nullopt, false), "3"),
        ROW("FindStart4", TextFind("abcabc", "c", 4, false), "6"),
        ROW("FindStart7", TextFind("abcabc", "c", 7, false), "-1"),
        ROW("FindStart0", TextFind("abcabc", "c", 0, false), "3"),
        ROW("FindStartMinus5", TextFind("abcabc", "c", -5, false), "3"),
        ROW("FindFoldsCase", TextFind("ABC", "b", std::nullopt, true), "2"),
        ROW("FindExactCase", TextFind("ABC", "b", std::nullopt, false), "-1"),
        ROW("FindSkipsSecondByte",
            TextFind("\xB0"
                     "AA",
                     "A", std::nullopt, false),
            "3"),
        ROW("FindEmptyInsideGivesOne", TextFind("abc", "", 3, false), "1"),
        ROW("FindEmptyPastEnd", TextFind("abc", "", 4, false), "-1"),
        ROW("FindLastStartOmitted", TextFindLast("a=b=c", "=", std::nullopt, false), "4"),
        ROW("FindLastStart5", TextFindLast("a=b=c", "=", 5, false), "4"),
        ROW("FindLastStart4", TextFindLast("a=b=c", "=", 4, false), "2"),
        ROW("FindLastStart2", TextFindLast("a=b=c", "=", 2, false), "-1"),
        ROW("FindLastStart1", TextFindLast("a=b=c", "=", 1, false), "-1"),
        ROW("FindLastEndingAtLastByteUnseen", TextFindLast("a=b=", "=", 4, false), "2"),
        ROW("ReplaceNoOverlap", TextReplace("aaa", "aa", "b", std::nullopt, std::nullopt, false),
            "ba"),
        ROW("ReplaceCount1", TextReplace("a-b-c", "-", "+", std::nullopt, 1, false), "a+b-c"),
        ROW("ReplaceStart3", TextReplace("a-b-c", "-", "+", 3, std::nullopt, false), "a-b+c"),
        ROW("ReplaceCount0", TextReplace("a-b-c", "-", "+", std::nullopt, 0, false), "a-b-c"),
        ROW("ReplaceFoldsWhenNotCaseSensitive",
            TextReplace("Hh", "hh", "x", std::nullopt, std::nullopt, false), "x"),
        ROW("ReplaceExactWhenCaseSensitive",
            TextReplace("Hh", "hh", "x", std::nullopt, std::nullopt, true), "Hh"),
        ROW("ReplaceEmptySought", TextReplace("abc", "", "x", std::nullopt, std::nullopt, true),
            "abc"),
        ROW("SplitEmptyMiddle", TextSplit("a,,b,", ","), "3:[a||b]"),
        ROW("SplitLeadingDelimiter", TextSplit(",a", ","), "2:[|a]"),
        ROW("SplitLoneDelimiter", TextSplit(",", ","), "1:[]"),
        ROW("SplitMaxCount2", TextSplit("a,b,c", ",", 2), "2:[a|b]"),
        ROW("SplitEmptyText", TextSplit(""), "0:[]"),
        ROW("SplitEmptyDelimiter", TextSplit("abc", ""), "1:[abc]"),
        ROW("TrimBothSpaceKinds", TextTrim(kIdeographicSpace + " a b " + kIdeographicSpace), "a b"),
        ROW("TrimKeepsTabs", TextTrim("\ta\t"), "\ta\t"),
        ROW("StripSpaces", TextStripSpaces(" a b" + kIdeographicSpace + "c"), "abc"),
        ROW("ToInt1", TextToInt("1"), "1"), ROW("ToIntMinus3", TextToInt("-3"), "-3"),
        ROW("ToIntLeadingSpace", TextToInt(" 12ab"), "12"),
        ROW("ToIntFourSpaces", TextToInt("    "), "0"),
        ROW("ToIntFullWidth", TextToInt("\xA3\xB1\xA3\xB2"), "12"),
        ROW("LeftBeyondLength", TextLeft("abc", 5), "abc"), ROW("LeftZero", TextLeft("abc", 0), ""),
        ROW("Right2", TextRight("abc", 2), "bc"), ROW("Mid3And2", TextMid("abcdef", 3, 2), "cd"),
        ROW("MidStart0", TextMid("abc", 0, 2), ""), ROW("MidPastEnd", TextMid("abc", 3, 10), "c"),
        ROW("MidStartAfterEnd", TextMid("abc", 4, 1), ""),
        ROW("BytesToTextStopsAtZero", BytesToText(kABzeroC), "ab"),
        ROW("BlankText4", BlankText(4), "    "), ROW("BlankText0", BlankText(0), ""),
        EdgeRow{"CompareFolded",
                [] { return Sign(TextCompare("Location: ", "location: ", false)); }, "0"},
        EdgeRow{"CompareExact", [] { return Sign(TextCompare("Location: ", "location: ", true)); },
                "negative"},
        ROW("ConcatOfEmpties", TextConcat({"", "", ""}), ""),
        ROW("BytesConcatOfEmpties", BytesConcat({ByteBuffer{}, ByteBuffer{}}), "bytes:")),
    [](const auto& info) { return info.param.name; });

#undef ROW

// Further behaviour the system leans on, beyond the table.
TEST(Primitives, ToIntSaturatesAndReadsFullWidthSign) {
    // TextToInt saturates at the int limits rather than wrapping. Leading spaces of either kind
    // and tabs are skipped, and a plus sign is accepted.
    EXPECT_EQ(TextToInt("99999999999"), 2147483647);
    EXPECT_EQ(TextToInt("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(TextToInt("-99999999999"), -2147483647 - 1);
    EXPECT_EQ(TextToInt("\xA3\xAD\xA3\xB7"), -7);  // full-width minus and 7
    EXPECT_EQ(TextToInt(kIdeographicSpace + "\t+5x"), 5);
    EXPECT_EQ(TextToInt("\xB0\x31"), 0);  // a trail byte is no digit
}

// Byte primitives count and keep zero bytes, and BytesLeft with a negative count gives an empty
// buffer. BitwiseOr of 1, 2 and 8 gives 11.
TEST(Primitives, BytesKeepZeroBytes) {
    const ByteBuffer bytes = TextToBytes("ab");
    EXPECT_EQ(BytesLength(bytes), 2);
    EXPECT_EQ(BytesConcat({kABzeroC, bytes}).size(), 6u);
    EXPECT_EQ(BytesLeft(kABzeroC, 3), (ByteBuffer{'a', 'b', 0}));
    EXPECT_EQ(BytesLeft(kABzeroC, -1), ByteBuffer{});
    EXPECT_EQ(BlankBytes(3), ByteBuffer(3, 0));
    EXPECT_EQ(BlankBytes(0), ByteBuffer{});
    EXPECT_EQ(BytesFromMemory(kABzeroC.data(), 4), kABzeroC);
    EXPECT_EQ(BytesFromMemory(kABzeroC.data(), 0), ByteBuffer{});
    EXPECT_EQ(BitwiseOr(1, 2, 8), 11);
}

// A plain walk, written straight from the definitions, to compare the fast primitives against.
namespace model {

// Turns an optional 1-based start into a 0-based offset; an omitted, zero or negative start gives
// 0, and start 4 gives 3.
std::size_t Offset(std::optional<int> start) {
    return start && *start > 1 ? static_cast<std::size_t>(*start - 1) : 0;
}

// Compares byte by byte from at, raising only ASCII a to z when fold is set, so full-width letters
// never fold. The caller must make sure sought fits in the rest of the text.
bool Same(std::string_view text, std::size_t at, std::string_view sought, bool fold) {
    for (std::size_t i = 0; i < sought.size(); ++i) {
        char a = text[at + i], b = sought[i];
        if (fold) {
            if (a >= 'a' && a <= 'z') a -= 32;
            if (b >= 'a' && b <= 'z') b -= 32;
        }
        if (a != b) return false;
    }
    return true;
}

// 2 for a byte of 0x80 or more, else 1. A lead byte at the end gives 2, reaching past the text, so
// callers either clamp the width or stop at text.size().
std::size_t Width(std::string_view text, std::size_t at) {
    return static_cast<unsigned char>(text[at]) >= 0x80 ? 2 : 1;
}

// Steps one character at a time from the offset, so a match can start only on a character's first
// byte. Example: for B0 'A' 'A' the walk visits offsets 0 and 2, passing over the 'A' that is a
// second byte, and finding "A" gives 3.
int Find(std::string_view text, std::string_view sought, std::optional<int> start, bool fold) {
    const std::size_t o = Offset(start);
    if (o >= text.size()) return -1;
    // Once start is inside the text, an empty sought text gives 1 rather than the start.
    if (sought.empty()) return 1;
    for (std::size_t at = o; at < text.size(); at += Width(text, at)) {
        if (text.size() - at >= sought.size() && Same(text, at, sought, fold)) return int(at) + 1;
    }
    return -1;
}

// Counts only matches lying wholly before byte start - 1, walking from the text's beginning to
// keep character alignment; the last hit found wins. A start of 1 or less leaves nothing to
// search.
int FindLast(std::string_view text, std::string_view sought, std::optional<int> start, bool fold) {
    std::size_t end = text.size();
    if (start) end = *start <= 1 ? 0 : std::min<std::size_t>(end, *start - 1);
    if (end == 0) return -1;
    if (sought.empty()) return 1;
    int last = -1;
    for (std::size_t at = 0; at < end; at += Width(text, at)) {
        if (end - at >= sought.size() && Same(text, at, sought, fold)) last = int(at) + 1;
    }
    return last;
}

// Copies the text before the offset unchanged, then walks on: a match is replaced and skipped
// whole, so matches never overlap; otherwise one character is copied, clamped at the end for a
// lone lead byte. An omitted or negative count means no limit, and a count of 0, an empty text or
// an empty sought text returns the text unchanged.
Text Replace(std::string_view text, std::string_view sought, std::string_view replacement,
             std::optional<int> start, std::optional<int> count, bool caseSensitive) {
    const std::size_t o = Offset(start);
    long n = count && *count >= 0 ? *count : -1;
    if (text.empty() || sought.empty() || o >= text.size() || n == 0) return Text(text);
    Text out(text.substr(0, o));
    std::size_t at = o;
    while (at < text.size() && n != 0) {
        if (text.size() - at >= sought.size() && Same(text, at, sought, !caseSensitive)) {
            out += replacement;
            at += sought.size();
            if (n > 0) --n;
        } else {
            const std::size_t w = std::min(Width(text, at), text.size() - at);
            out += text.substr(at, w);
            at += w;
        }
    }
    // Once the count runs out, the rest of the text is copied unchanged.
    if (at < text.size()) out += text.substr(at);
    return out;
}

// Delimiters match exactly, without folding. Example: "a,,b," gives a, an empty item and b; each
// match closes a segment, and nothing is added after the last comma because segment has reached
// the end. A negative maxCount counts as 0 and gives no items.
std::vector<Text> Split(std::string_view text, std::string_view delimiter,
                        std::optional<int> maxCount) {
    long n = maxCount ? std::max(*maxCount, 0) : -1;
    std::vector<Text> items;
    if (text.empty() || n == 0) return items;
    if (delimiter.empty()) return {Text(text)};
    std::size_t segment = 0, at = 0;
    while (at < text.size()) {
        if (text.size() - at >= delimiter.size() && Same(text, at, delimiter, false)) {
            items.emplace_back(text.substr(segment, at - segment));
            segment = at = at + delimiter.size();
            // Returns as soon as the cap is reached and drops the rest rather than adding it as a
            // last item: "a,b,c" with cap 2 gives a and b.
            if (n > 0 && --n == 0) return items;
        } else {
            at += Width(text, at);
        }
    }
    if (segment < text.size()) items.emplace_back(text.substr(segment));
    return items;
}

// Characters of a text in walk order, each tagged whether it is a space.
std::vector<std::pair<std::string, bool>> Characters(std::string_view text) {
    std::vector<std::pair<std::string, bool>> characters;
    for (std::size_t at = 0; at < text.size();) {
        // A lead byte at the end is taken alone, so no character reaches past the text.
        const std::size_t w = std::min(Width(text, at), text.size() - at);
        const std::string c(text.substr(at, w));
        // Only these two count as space; tabs do not.
        characters.emplace_back(c, c == " " || c == "\xA1\xA1");
        at += w;
    }
    return characters;
}

// Drops space characters at both ends and keeps the ones inside.
Text Trim(std::string_view text) {
    const auto characters = Characters(text);
    std::size_t first = 0, end = characters.size();
    while (first < end && characters[first].second) ++first;
    while (end > first && characters[end - 1].second) --end;
    Text out;
    for (std::size_t i = first; i < end; ++i) out += characters[i].first;
    return out;
}

// Drops every space character wherever it stands.
Text Strip(std::string_view text) {
    Text out;
    for (const auto& [c, space] : Characters(text)) out += space ? "" : c;
    return out;
}

}  // namespace model

// Texts mostly built from a few bytes that make the two-byte walk matter (lead bytes, letters of
// both cases, the ideographic space's byte, separators); one in eight from every byte value.
std::string RandomText(std::mt19937& random, std::size_t maxLength) {
    static const char kAlphabet[] = {'a', 'A', 'b', '=', ' ', ',', '\xA1', '\xB0', 'h', 'H'};
    // One text in eight draws on all byte values, including zero and lone lead bytes.
    const bool anyByte = random() % 8 == 0;
    // The length runs from 0 to maxLength inclusive.
    std::string text(random() % (maxLength + 1), '\0');
    for (char& c : text) {
        c = anyByte ? static_cast<char>(random() % 256) : kAlphabet[random() % sizeof kAlphabet];
    }
    return text;
}

// nullopt one time in four, otherwise uniform over low to high inclusive; callers pass ranges that
// reach below 1 and past the end.
std::optional<int> RandomOptional(std::mt19937& random, int low, int high) {
    if (random() % 4 == 0) return std::nullopt;
    return low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
}

// Every primitive gets the same random inputs. flag is the fold setting for the finds and the case
// setting for replace and compare; split takes no flag and matches exactly.
TEST(PrimitivesModel, WalkingPrimitivesAgreeWithPlainWalk) {
    std::mt19937 random(20160318);
    for (int round = 0; round < 20000; ++round) {
        const std::string text = RandomText(random, 24);
        const std::string sought = RandomText(random, 3);
        const std::string replacement = RandomText(random, 2);
        const int length = static_cast<int>(text.size());
        const auto start = RandomOptional(random, -2, length + 2);
        const auto count = RandomOptional(random, -1, 3);
        const bool flag = random() % 2 == 0;
        // An omitted start or count is printed as -99, so a failing input can be rebuilt from the
        // trace.
        SCOPED_TRACE(testing::Message() << "text '" << text << "' sought '" << sought << "' start "
                                        << start.value_or(-99) << " count " << count.value_or(-99)
                                        << " flag " << flag);
        ASSERT_EQ(TextFind(text, sought, start, flag), model::Find(text, sought, start, flag));
        ASSERT_EQ(TextFindLast(text, sought, start, flag),
                  model::FindLast(text, sought, start, flag));
        ASSERT_EQ(TextReplace(text, sought, replacement, start, count, flag),
                  model::Replace(text, sought, replacement, start, count, flag));
        // count also serves as maxCount, so zero and negative caps get exercised.
        ASSERT_EQ(TextSplit(text, sought, count).Items(), model::Split(text, sought, count));
        ASSERT_EQ(TextTrim(text), model::Trim(text));
        ASSERT_EQ(TextStripSpaces(text), model::Strip(text));
        // Only equality is checked here; the order is checked in CompareOrdersByCharacterValue.
        ASSERT_EQ(TextCompare(text, sought, true) == 0, text == sought);
    }
}

// Texts where a search keeps meeting matches that begin on a second byte, or long partial
// matches, so the fast scan hands over to the linear fallback part-way; results must not change.
TEST(PrimitivesModel, CostlyCandidatesStillAgree) {
    // Each text repeats a lead byte and a letter, so every copy of the letter is a second byte and
    // must not start a match.
    std::string secondBytes, lowerSecondBytes;
    for (int i = 0; i < 4000; ++i) {
        secondBytes +=
            "\xB0"
            "A";
        lowerSecondBytes +=
            "\xB0"
            "a";
    }
    std::string sought;
    // sought alternates A with the lead byte, so it lines up with the text many times over, but
    // only from second bytes; every such candidate must be rejected.
    for (int i = 0; i < 40; ++i) sought += "A\xB0";
    sought += "A";
    // A long run of 'a' against a pattern that matches all but its last byte forces long partial
    // matches; with folding, the upper-case pattern also matches the run.
    const std::string partial(20000, 'a');
    const std::pair<std::string, std::string> cases[] = {
        {secondBytes, sought},
        {secondBytes + "A" + sought, sought},
        {"A" + secondBytes, sought},
        {lowerSecondBytes + "a" + sought, sought},
        {partial, "AAAAAAAAAAAAb"},
        {partial + "b", "aaaaaaaaaaaab"},
        {partial + "B" + partial, "AAAAAAAAAAAAb"},
    };
    // Each text is searched both with and without folding; split runs once per text, since it
    // takes no flag.
    for (const auto& [text, soughtText] : cases) {
        for (const bool flag : {false, true}) {
            SCOPED_TRACE(testing::Message() << text.size() << " " << soughtText << " " << flag);
            ASSERT_EQ(TextFind(text, soughtText, std::nullopt, flag),
                      model::Find(text, soughtText, std::nullopt, flag));
            ASSERT_EQ(TextFindLast(text, soughtText, std::nullopt, flag),
                      model::FindLast(text, soughtText, std::nullopt, flag));
            ASSERT_EQ(TextReplace(text, soughtText, "x", std::nullopt, std::nullopt, flag),
                      model::Replace(text, soughtText, "x", std::nullopt, std::nullopt, flag));
        }
        ASSERT_EQ(TextSplit(text, soughtText).Items(),
                  model::Split(text, soughtText, std::nullopt));
    }
}

// A two-byte character compares as one value with its lead byte high, so it sorts after any single
// byte, and a proper prefix sorts first.
TEST(PrimitivesModel, CompareOrdersByCharacterValue) {
    EXPECT_LT(TextCompare("a", "ab", true), 0);
    EXPECT_GT(TextCompare("b", "a", true), 0);
    EXPECT_GT(TextCompare("\xB0\x41", "\x7F\x7F", true), 0);  // two-byte value 0xB041 > 0x7F
    EXPECT_LT(TextCompare("\xB0\x41", "\xB0\x42", false), 0);
    EXPECT_EQ(TextCompare("abc", "ABC", false), 0);
    EXPECT_NE(TextCompare("\xA3\xC1", "\xA3\xE1", false), 0);  // full-width letters do not fold
    EXPECT_EQ(TextCompare("", "", true), 0);
}

}  // namespace
}  // namespace qubrelo
