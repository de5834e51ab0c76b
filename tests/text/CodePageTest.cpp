/*
 * Checks the code-page conversions from text/CodePage.h against fixed rows and against
 * ReferenceConvert, the system's own converter. The parameterised tables pin the edge cases of
 * each direction: the terminator, a zero byte or zero unit that ends the text, odd trailing bytes,
 * and refused input that becomes U+FFFD in Unicode or '?' in the code page. The round-trip tests
 * gather every two-byte sequence the reference accepts, plus the single bytes 1 to 0x80, and
 * require library and reference to agree both ways. A seeded random test feeds arbitrary bytes to
 * every conversion and checks only the shape of each result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/text/CodePageReference.h"
#include "text/CodePage.h"

namespace qubrelo {
namespace {

// Copies the view into a ByteBuffer so expected bytes compare directly with conversion results;
// rows keep their embedded zeros by building strings with an explicit length.
ByteBuffer Bytes(std::string_view bytes) { return ByteBuffer(bytes.begin(), bytes.end()); }

// One row: code-page input, whether the result leaves out the two-byte zero terminator, and the
// expected UTF-16LE bytes; name also serves as the generated test's name.
struct AnsiCase {
    const char* name;
    std::string text;
    bool dropTerminator;
    std::string utf16;  // little-endian bytes expected
};

class AnsiToUtf16Test : public testing::TestWithParam<AnsiCase> {};

TEST_P(AnsiToUtf16Test, Converts) {
    const AnsiCase& c = GetParam();
    EXPECT_EQ(AnsiToUtf16(c.text, c.dropTerminator), Bytes(c.utf16));
}

// The rows fix these rules: empty input gives an empty buffer even when the terminator is kept; a
// zero byte ends the text, so a leading zero gives empty; a refused byte or a lead byte at the end
// becomes the unit FD FF (U+FFFD); and a lead byte followed by an invalid trail gives one
// replacement, after which the trail is read again as a character of its own.
INSTANTIATE_TEST_SUITE_P(
    Rows, AnsiToUtf16Test,
    testing::Values(
        AnsiCase{"EmptyGivesEmptyBuffer", "", false, ""},
        AnsiCase{"EmptyWithDropGivesEmptyBuffer", "", true, ""},
        AnsiCase{"AsciiGetsTerminator", "Ab", false, std::string("A\0b\0\0\0", 6)},
        AnsiCase{"DropTerminator", "Ab", true, std::string("A\0b\0", 4)},
        AnsiCase{"TwoByteCharacter", "\xD6\xD0", false, std::string("\x2D\x4E\0\0", 4)},
        AnsiCase{"Byte80IsEuro", "\x80", true, "\xAC\x20"},
        AnsiCase{"IdeographicSpace", "\xA1\xA1", true, std::string("\x00\x30", 2)},
        AnsiCase{"LoneLeadByteAtEnd", "A\xD6", false, std::string("A\0\xFD\xFF\0\0", 6)},
        AnsiCase{"ByteFFRefused",
                 "a\xFF"
                 "b",
                 true,
                 std::string("a\0\xFD\xFF"
                             "b\0",
                             6)},
        AnsiCase{"LeadWithInvalidTrailRereadsTrail", "\x81\x20", true,
                 std::string("\xFD\xFF\x20\0", 4)},
        // Windows maps the user-defined rows to the private use area; glibc does not.
        AnsiCase{"UserDefinedRowRefused", "\xAA\xA1", true, "\xFD\xFF\xFD\xFF"},
        AnsiCase{"StopsAtZeroByte", std::string("a\0b", 3), false, std::string("a\0\0\0", 4)},
        AnsiCase{"LeadingZeroByteIsEmptyText", std::string("\0b", 2), false, ""}),
    [](const auto& info) { return info.param.name; });

// Expected code-page text for UTF-16LE input bytes; each row drives both the byte-buffer and the
// u16string entry points.
struct Utf16Case {
    const char* name;
    std::string utf16;  // little-endian bytes
    std::string text;
};

class Utf16ToAnsiTest : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToAnsiTest, Converts) {
    const Utf16Case& c = GetParam();
    EXPECT_EQ(Utf16ToAnsi(Bytes(c.utf16)), c.text);
    // size() / 2 drops an odd last byte, so the u16string form sees the same whole units that
    // Utf16ToAnsi is expected to read.
    std::u16string units(c.utf16.size() / 2, u'\0');
    std::memcpy(units.data(), c.utf16.data(), units.size() * 2);
    EXPECT_EQ(Utf16ToText(units), c.text);
}

// Output stops at the first zero unit. Units with no code-page character, which includes
// private-use units and unpaired surrogates, become '?', while a well-formed surrogate pair gives
// a single '?'.
INSTANTIATE_TEST_SUITE_P(
    Rows, Utf16ToAnsiTest,
    testing::Values(Utf16Case{"Empty", "", ""}, Utf16Case{"Ascii", std::string("A\0b\0", 4), "Ab"},
                    Utf16Case{"StopsAtZeroUnit", std::string("A\0\0\0B\0", 6), "A"},
                    Utf16Case{"OddLastByteIgnored", std::string("A\0B", 3), "A"},
                    Utf16Case{"LoneOddByte", "A", ""},
                    Utf16Case{"TwoByteCharacter", "\x2D\x4E", "\xD6\xD0"},
                    Utf16Case{"EuroIsByte80", "\xAC\x20", "\x80"},
                    Utf16Case{"PrivateUseBecomesQuestionMark", std::string("\x00\xE0", 2), "?"},
                    Utf16Case{"PrivateUseF8F5IsNotByteFF", "\xF5\xF8", "?"},
                    Utf16Case{"UnmappableBecomesQuestionMark",
                              std::string("\x01\x0E"
                                          "a\0",
                                          4),
                              "?a"},
                    Utf16Case{"SurrogatePairIsOneQuestionMark", std::string("\x3D\xD8\x00\xDE", 4),
                              "?"},
                    Utf16Case{"LoneHighSurrogate",
                              std::string("\x3D\xD8"
                                          "a\0",
                                          4),
                              "?a"},
                    Utf16Case{"LoneLowSurrogate",
                              std::string("\x00\xDE"
                                          "a\0",
                                          4),
                              "?a"},
                    Utf16Case{"HighSurrogateAtEnd", std::string("a\0\x3D\xD8", 4), "a?"}),
    [](const auto& info) { return info.param.name; });

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::string text;
};

class Utf8ToTextTest : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToTextTest, Converts) { EXPECT_EQ(Utf8ToText(GetParam().utf8), GetParam().text); }

// Malformed UTF-8 gives one '?' per rejected byte: the cut three-byte sequence gives two and the
// encoded surrogate three. A well-formed character that the code page lacks gives only one.
INSTANTIATE_TEST_SUITE_P(Rows, Utf8ToTextTest,
                         testing::Values(Utf8Case{"Empty", "", ""},
                                         Utf8Case{"Chinese", "网址A",
                                                  "\xCD\xF8\xD6\xB7"
                                                  "A"},
                                         Utf8Case{"IdeographicSpace", "\xE3\x80\x80", "\xA1\xA1"},
                                         Utf8Case{"CutSequenceAtEnd", "a\xE4\xB8", "a??"},
                                         Utf8Case{"StrayByte",
                                                  "a\xFF"
                                                  "b",
                                                  "a?b"},
                                         Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", "???"},
                                         Utf8Case{"UnmappableCharacterIsOneQuestionMark",
                                                  "\xF0\x9F\x98\x80"
                                                  "a",
                                                  "?a"},
                                         Utf8Case{"StopsAtZeroByte", std::string("a\0b", 3), "a"}),
                         [](const auto& info) { return info.param.name; });

// A refused byte, and a lead byte with nothing after it, each become U+FFFD in its three-byte
// UTF-8 form.
TEST(TextToUtf8, ConvertsAndReplacesRefusedBytes) {
    EXPECT_EQ(TextToUtf8("\xD6\xD0"
                         "a"),
              "中a");
    EXPECT_EQ(TextToUtf8("a\xFF"), "a\xEF\xBF\xBD");
    EXPECT_EQ(TextToUtf8("\xD6"), "\xEF\xBF\xBD");
    EXPECT_EQ(TextToUtf8(""), "");
}

// The transport's strings go on the wire as UTF-8, whole; a lone surrogate cannot, and stands
// as U+FFFD.
TEST(Utf16ToUtf8, ConvertsWholeAndReplacesLoneSurrogates) {
    struct Case {
        const char* name;
        std::u16string text;
        std::string utf8;
    };
    // Unlike the code-page conversions, this one keeps a zero unit, as the last row shows.
    const Case cases[] = {
        {"empty", u"", ""},
        {"ASCII", u"GET /a?b=1", "GET /a?b=1"},
        {"Chinese", u"\u7F51\u5740", "\xE7\xBD\x91\xE5\x9D\x80"},
        {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"lone high surrogate", std::u16string{u'a', char16_t{0xD800}, u'b'},
         "a\xEF\xBF\xBD"
         "b"},
        {"lone low surrogate at the end", std::u16string{u'a', char16_t{0xDC00}}, "a\xEF\xBF\xBD"},
        {"zero unit kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    // The rows share one test, so SCOPED_TRACE attaches the row's name to any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf16ToUtf8(c.text), c.utf8);
    }
}

// The result carries no trailing zero unit, so it compares equal to a plain u16string literal.
TEST(TextToUtf16, ConvertsWithoutTerminator) {
    EXPECT_EQ(TextToUtf16("\xD6\xD0"
                          "A\x80"),
              u"中A€");
    EXPECT_EQ(TextToUtf16(""), u"");
}

// Builds the first little-endian unit of a reference result and tests it against the private use
// range E000 to F8FF; it is called only after ReferenceConvert has succeeded.
bool IsPrivateUse(std::string_view utf16) {
    const unsigned unit =
        static_cast<unsigned char>(utf16[0]) | static_cast<unsigned char>(utf16[1]) << 8;
    return unit >= 0xE000 && unit <= 0xF8FF;
}

// Every two-byte character the system's converter accepts must come back unchanged, and match
// the converter's own UTF-16. Left out are the user-defined rows, which Windows maps to the
// private use area and glibc leaves unassigned: the conversions refuse them on both systems (see
// the rows above).
TEST(CodePageRoundTrip, EveryTwoByteCharacterAgreesWithTheSystem) {
    // Leads run from 0x81 to 0xFE and trails from 0x40 to 0xFE. Only whole accepted pairs are
    // appended, so the byte walk over all never splits a character.
    std::string all;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            std::string utf16;
            if (ReferenceConvert("UTF-16LE", "CP936", pair, utf16) && !IsPrivateUse(utf16)) {
                all += pair;
            }
        }
    }
    // Appends bytes 1 to 0x80 singly; byte 0 is left out because it would end the text.
    for (int b = 1; b < 0x81; ++b) all += static_cast<char>(b);
    // Fails fast if the reference accepted too few pairs for the comparison to cover much.
    ASSERT_GT(all.size(), 40000u);

    std::string expected;
    ASSERT_TRUE(ReferenceConvert("UTF-16LE", "CP936", all, expected));
    // The drop flag is true because the reference output carries no terminator.
    const ByteBuffer utf16 = AnsiToUtf16(all, true);
    EXPECT_EQ(utf16, Bytes(expected));

    std::string back;
    // The reference's conversion back to the code page is the expected text for Utf16ToAnsi and
    // for the UTF-8 round trip.
    ASSERT_TRUE(ReferenceConvert("CP936", "UTF-16LE", expected, back));
    EXPECT_EQ(Utf16ToAnsi(utf16), back);
    EXPECT_EQ(Utf8ToText(TextToUtf8(all)), back);
}

// Arbitrary bytes never break the conversions, and the results keep their promises.
TEST(CodePageRoundTrip, RandomBytesGiveWellFormedResults) {
    // The fixed seed makes every run see the same byte sequences.
    std::mt19937 random(936);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 40, '\0');
        for (char& b : bytes) b = static_cast<char>(random() % 256);
        const ByteBuffer utf16 = AnsiToUtf16(bytes);
        // The test expects the terminator when the flag is omitted, so a non-empty result must
        // hold whole units ending in a zero unit.
        if (!utf16.empty()) {
            ASSERT_EQ(utf16.size() % 2, 0u);
            EXPECT_EQ(utf16[utf16.size() - 1] | utf16[utf16.size() - 2], 0);
        }
        // The same random bytes are also read as UTF-16LE and as UTF-8; both code-page results
        // must end before any zero byte.
        const Text fromUtf16 = Utf16ToAnsi(Bytes(bytes));
        EXPECT_EQ(fromUtf16.find('\0'), Text::npos);
        const Text fromUtf8 = Utf8ToText(bytes);
        EXPECT_EQ(fromUtf8.find('\0'), Text::npos);
        std::string unused;
        // Whatever bytes go in, TextToUtf8 must produce UTF-8 that the reference converter
        // accepts.
        EXPECT_TRUE(ReferenceConvert("UTF-16LE", "UTF-8", TextToUtf8(bytes), unused));
    }
}

}  // namespace
}  // namespace qubrelo
