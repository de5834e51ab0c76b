#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <latch>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "text/Ascii.h"
#include "text/Charset.h"

namespace qubrelo {
namespace {

std::size_t OneByte(const unsigned char*, std::size_t) { return 1; }

// UTF-16LE bytes of ASCII text.
std::string Utf16(std::string_view ascii) {
    std::string bytes;
    for (char c : ascii) bytes += {c, '\0'};
    return bytes;
}

const std::string kReplacement{"\xFD\xFF", 2};  // U+FFFD

struct LimitRow {
    const char* name;
    const char* from;
    std::string input;
    std::optional<std::size_t> maxOutput;
    std::string output;
    std::size_t consumed;
};

void PrintTo(const LimitRow& row, std::ostream* out) { *out << row.name; }

class CharsetLimits : public testing::TestWithParam<LimitRow> {};

TEST_P(CharsetLimits, StopsBeforeWhatWouldNotFit) {
    const LimitRow& row = GetParam();
    const auto converted =
        ConvertCharset("UTF-16LE", row.from, row.input, OneByte, kReplacement, row.maxOutput);
    ASSERT_TRUE(converted.ok());
    EXPECT_EQ(converted->output, row.output);
    EXPECT_EQ(converted->consumed, row.consumed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CharsetLimits,
    testing::Values(LimitRow{"no limit", "UTF-8", "abc", std::nullopt, Utf16("abc"), 3},
                    LimitRow{"limit of nothing", "UTF-8", "abc", 0, "", 0},
                    LimitRow{"limit inside the text", "UTF-8", "abcd", 4, Utf16("ab"), 2},
                    LimitRow{"odd limit keeps whole units", "UTF-8", "abcd", 5, Utf16("ab"), 2},
                    // U+1F600 is a surrogate pair: it does not fit in the one unit left.
                    LimitRow{"pair does not fit", "UTF-8", "a\xF0\x9F\x98\x80", 4, Utf16("a"), 1},
                    LimitRow{"refused byte becomes one replacement", "UTF-8",
                             "a\xFF"
                             "b",
                             std::nullopt, Utf16("a") + kReplacement + Utf16("b"), 3},
                    LimitRow{"replacement that would not fit", "UTF-8",
                             "a\xFF"
                             "b",
                             2, Utf16("a"), 1},
                    LimitRow{"cut-off sequence at the end", "UTF-8", "a\xE4\xB8", std::nullopt,
                             Utf16("a") + kReplacement + kReplacement, 3},
                    LimitRow{"output past the first guess", "UTF-8", std::string(100, 'x'),
                             std::nullopt, Utf16(std::string(100, 'x')), 100}));

TEST(Charset, UnknownCharacterSetGivesNothing) {
    EXPECT_FALSE(CanConvertCharset("UTF-16LE", "no-such-set"));
    const auto unknown = ConvertCharset("UTF-16LE", "no-such-set", "abc", OneByte, kReplacement);
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().text.find("no-such-set"), std::string::npos) << unknown.error().text;
    EXPECT_TRUE(CanConvertCharset("UTF-16LE", "CP936"));
}

// A page's declared character set, decoded in one call as the page fetch does it.
struct NamedRow {
    const char* name;
    const char* charset;
    std::string bytes;
    std::optional<std::u16string> text;  // nothing: the name is refused
};

void PrintTo(const NamedRow& row, std::ostream* out) { *out << row.name; }

class CharsetByName : public testing::TestWithParam<NamedRow> {};

TEST_P(CharsetByName, DecodesInTheNamedCharacterSet) {
    const NamedRow& row = GetParam();
    const auto decoded = DecodeNamedCharset(row.charset, row.bytes);
    ASSERT_EQ(decoded.ok(), row.text.has_value());
    if (decoded.ok()) {
        EXPECT_EQ(decoded.value(), *row.text);
    } else {
        EXPECT_NE(decoded.error().text.find(row.charset), std::string::npos)
            << decoded.error().text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CharsetByName,
    testing::Values(NamedRow{"utf-8 in capitals", "UTF-8", "\xE4\xB8\xAD", u"\u4e2d"},
                    NamedRow{"an opening byte-order mark is dropped", "utf-8",
                             "\xEF\xBB\xBF"
                             "a\xEF\xBB\xBF",
                             u"a\uFEFF"},
                    NamedRow{"gbk is the Windows code page", "gbk", "\xD6\xD0\x80",
                             u"\u4e2d\u20ac"},
                    NamedRow{"shift_jis", "Shift_JIS", "\x82\xA0", u"\u3042"},
                    NamedRow{"a name outside the table", "koi8-r", "\xC1", u"\u0430"},
                    NamedRow{"refused bytes become U+FFFD", "utf-8", "a\xFF", u"a\uFFFD"},
                    NamedRow{"an unknown name", "no-such-charset", "abc", std::nullopt},
                    NamedRow{"a conversion suffix", "utf-8//IGNORE", "abc", std::nullopt},
                    NamedRow{"a path", "../utf-8", "abc", std::nullopt}));

// A conversion must not start in the shift state an earlier conversion left its converter in.
// Stopped by the limit, the ISO-2022-JP decoder is left in its two-byte set, where "0!" would read
// as one ideograph.
TEST(Charset, KeptConverterStartsAfresh) {
    if (!CanConvertCharset("UTF-16LE", "ISO-2022-JP")) {
        GTEST_SKIP() << "no character set with shift state here (Windows offers none)";
    }
    const auto first = ConvertCharset("UTF-16LE", "ISO-2022-JP", "\x1B$B\x30\x21\x30\x21", OneByte,
                                      kReplacement, 2);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->output, "\x9C\x4E");  // U+4E9C
    const auto second = ConvertCharset("UTF-16LE", "ISO-2022-JP", "0!", OneByte, kReplacement);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->output, Utf16("0!"));
}

// One character of a long text, or one refused byte, and its UTF-16LE.
struct Piece {
    std::string bytes;
    std::string utf16;
};

// A long code-page-936 text with refused bytes here and there, made of runs of pieces whose
// conversions do not depend on what stands around the run.
std::vector<Piece> LongText() {
    const std::vector<std::vector<Piece>> runs = {
        {{"a", Utf16("a")}},
        {{"\xD6\xD0", "\x2D\x4E"}},                   // U+4E2D
        {{"\xCE\xC4", "\x87\x65"}},                   // U+6587
        {{"\xA1\xA1", std::string("\x00\x30", 2)}},   // ideographic space
        {{"\x80", "\xAC\x20"}},                       // euro sign
        {{"\xFF", kReplacement}},                     // never a character
        {{"\x81", kReplacement}, {" ", Utf16(" ")}},  // a lead byte the space cannot trail
    };
    std::mt19937 random(54936);
    std::vector<Piece> pieces;
    while (pieces.size() < 200000) {
        const std::size_t pick = random() % 1000;
        // Mostly characters; about one refused byte in 300.
        const std::size_t run = pick < 994 ? pick % 5 : 5 + pick % 2;
        pieces.insert(pieces.end(), runs[run].begin(), runs[run].end());
    }
    return pieces;
}

// Conversions that go through a long text in pieces must not cut a character at a piece's edge,
// lose the bytes around a refused one, or stop anywhere but before the first character that
// would not fit.
TEST(CharsetLongText, ConvertsAsItsCharactersDoOneByOne) {
    const std::vector<Piece> pieces = LongText();
    std::string text, utf16;
    for (const Piece& piece : pieces) {
        text += piece.bytes;
        utf16 += piece.utf16;
    }
    for (const std::size_t limit :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4095}, std::size_t{65535},
          std::size_t{65536}, std::size_t{131073}, utf16.size() - 1, utf16.size()}) {
        SCOPED_TRACE(limit);
        std::size_t fits = 0, consumed = 0;
        for (const Piece& piece : pieces) {
            if (fits + piece.utf16.size() > limit) break;
            fits += piece.utf16.size();
            consumed += piece.bytes.size();
        }
        const auto converted =
            ConvertCharset("UTF-16LE", "CP936", text, OneByte, kReplacement, limit);
        ASSERT_TRUE(converted.ok());
        EXPECT_TRUE(converted->output == utf16.substr(0, fits));
        EXPECT_EQ(converted->consumed, consumed);
    }
    const auto whole = ConvertCharset("UTF-16LE", "CP936", text, OneByte, kReplacement);
    ASSERT_TRUE(whole.ok());
    EXPECT_TRUE(whole->output == utf16);
    EXPECT_EQ(whole->consumed, text.size());
}

// The same through UTF-8, whose characters take one to four bytes.
TEST(CharsetLongText, Utf8ConvertsAsItsCharactersDoOneByOne) {
    const Piece utf8Pieces[] = {
        {"a", Utf16("a")},
        {"\xC3\xA9", std::string("\xE9\x00", 2)},                  // U+00E9
        {"\xE4\xB8\xAD", "\x2D\x4E"},                              // U+4E2D
        {"\xF0\x9F\x98\x80", std::string("\x3D\xD8\x00\xDE", 4)},  // U+1F600, a surrogate pair
        {"\xFF", kReplacement},                                    // never in UTF-8
    };
    std::mt19937 random(65001);
    std::string text, utf16;
    while (text.size() < 300000) {
        const std::size_t pick = random() % 1000;
        const Piece& piece = utf8Pieces[pick < 997 ? pick % 4 : 4];
        text += piece.bytes;
        utf16 += piece.utf16;
    }
    const auto converted = ConvertCharset("UTF-16LE", "UTF-8", text, OneByte, kReplacement);
    ASSERT_TRUE(converted.ok());
    EXPECT_TRUE(converted->output == utf16);
    EXPECT_EQ(converted->consumed, text.size());
}

// The threads start converting together (the latch), so their converters are open at once.
TEST(Charset, ThreadsConvertAtOnce) {
    constexpr int kThreads = 4;
    std::vector<std::string> results(kThreads);
    std::latch start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&results, &start, t] {
                start.arrive_and_wait();
                for (int round = 0; round < 200; ++round) {
                    const auto converted =
                        ConvertCharset("UTF-8", "CP936", "\xD6\xD0\xCE\xC4", OneByte, "?");
                    if (!converted.ok() || converted->output != "\xE4\xB8\xAD\xE6\x96\x87") return;
                }
                results[t] = "ok";
            });
        }
    }
    EXPECT_EQ(results, std::vector<std::string>(kThreads, "ok"));
}

// Every byte against the C library's folding in the "C" locale.
TEST(Ascii, FoldsLettersOnlyAsTheCLocaleDoes) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool letter = byte < 0x80 && std::isalpha(byte);
        EXPECT_EQ(AsciiLower(c), letter ? static_cast<char>(std::tolower(byte)) : c) << byte;
        EXPECT_EQ(AsciiUpper(c), letter ? static_cast<char>(std::toupper(byte)) : c) << byte;
        EXPECT_EQ(IsAsciiLetter(c), letter) << byte;
    }
}

// White space is what the C locale's isspace says, every byte of it, and only at the ends;
// blanks are space and tab only.
TEST(Ascii, TrimsWhiteSpaceAsTheCLocaleKnowsIt) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool space = byte < 0x80 && std::isspace(byte);
        const std::string wrapped = std::string(2, c) + "a" + c + "b" + std::string(2, c);
        const std::string inner = std::string("a") + c + "b";
        EXPECT_EQ(TrimWhiteSpace(wrapped), space ? inner : wrapped) << byte;
        EXPECT_EQ(TrimBlanks(wrapped), c == ' ' || c == '\t' ? inner : wrapped) << byte;
        EXPECT_EQ(TrimWhiteSpace(std::string(3, c)), space ? "" : std::string(3, c)) << byte;
    }
    // The second byte of a two-byte character is never taken for a blank.
    const std::string fullWidthSpace = "\xA1\xA1";
    EXPECT_EQ(TrimBlanks(" " + fullWidthSpace + "\t"), fullWidthSpace);
    EXPECT_EQ(TrimWhiteSpace(""), "");
}

struct CompareRow {
    const char* name;
    std::string_view a, b;
    bool equal, startsWith;  // a == b, a starts with b, both ignoring ASCII case
};

void PrintTo(const CompareRow& row, std::ostream* out) { *out << row.name; }

class AsciiCompare : public testing::TestWithParam<CompareRow> {};

TEST_P(AsciiCompare, IgnoresCaseOfLettersOnly) {
    const CompareRow& row = GetParam();
    EXPECT_EQ(EqualIgnoringAsciiCase(row.a, row.b), row.equal);
    EXPECT_EQ(StartsWithIgnoringAsciiCase(row.a, row.b), row.startsWith);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AsciiCompare,
    testing::Values(CompareRow{"same", "http://", "http://", true, true},
                    CompareRow{"capitals", "HTTP://x", "http://", false, true},
                    CompareRow{"longer prefix", "http", "http://", false, false},
                    CompareRow{"empty prefix", "abc", "", false, true},
                    CompareRow{"both empty", "", "", true, true},
                    CompareRow{"at-sign is not a capital backquote", "@", "`", false, false},
                    CompareRow{"bracket is not a capital brace", "[", "{", false, false},
                    CompareRow{"two-byte bytes do not fold", "\xC1", "\xE1", false, false}));

TEST(Ascii, LowersWholeText) {
    EXPECT_EQ(AsciiLower(std::string_view("Content-Type: GBK \xD6\xD0")),
              "content-type: gbk \xD6\xD0");
}

}  // namespace
}  // namespace qubrelo
