/*
 * Tests CharsetStream, which takes bytes in binary mode and reads them back as UTF-16 text in a
 * charset chosen by name. Most tests go through StreamFixture, which opens the stream, writes the
 * bytes, rewinds to 0 and switches to text, in that order, before SetCharset and ReadText.
 * Parameter tables check decoding per charset and that refused bytes become U+FFFD. The other
 * tests cover refused charset names, the default charset, how reads and writes move the position,
 * and which calls fail out of order.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

#include "text/CharsetStream.h"
#include "text/CodePage.h"

namespace qubrelo {
namespace {

// Copies the characters into a ByteBuffer, since Write takes bytes.
ByteBuffer Bytes(std::string_view bytes) { return ByteBuffer(bytes.begin(), bytes.end()); }

// The sequence the page fetch ran: bytes in byte mode, then read back as text.
class StreamFixture : public testing::Test {
  protected:
    // An ASSERT here returns from this helper only, so the calling test goes on; the read starts
    // at the position, which is why it is set back to 0 after the write.
    void OpenWith(std::string_view bytes) {
        ASSERT_TRUE(stream_.SetType(StreamType::Binary).ok());
        ASSERT_TRUE(stream_.SetMode(3).ok());
        ASSERT_TRUE(stream_.Open().ok());
        ASSERT_TRUE(stream_.Write(Bytes(bytes)).ok());
        ASSERT_TRUE(stream_.Size().ok());
        ASSERT_EQ(stream_.Size().value(), bytes.size());
        ASSERT_TRUE(stream_.SetPosition(0).ok());
        ASSERT_TRUE(stream_.SetType(StreamType::Text).ok());
    }

    // SetCharset is checked with EXPECT, not ASSERT, so a refused name is reported and ReadText
    // still runs and returns its own result.
    Result<std::u16string> ReadAs(std::string_view bytes, std::string_view charset) {
        OpenWith(bytes);
        EXPECT_TRUE(stream_.SetCharset(charset).ok());
        return stream_.ReadText();
    }

    // The text of a read that must succeed.
    static std::u16string Read(const Result<std::u16string>& read) {
        EXPECT_TRUE(read.ok());
        // A failed read yields a placeholder, so the comparison fails as well instead of value()
        // being taken from an error.
        return read.ok() ? read.value() : u"<failed>";
    }

    CharsetStream stream_;
};

struct CharsetCase {
    const char* charset;
    std::string bytes;
    std::u16string text;
};

// Prints a row as its charset name when gtest reports the parameter.
void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.charset; }

class StreamCharsets : public StreamFixture, public testing::WithParamInterface<CharsetCase> {};

// Wine 8 has no code page 54936 (GB18030), which Windows 10 has: the row skips there alone.
bool SystemLacks(std::string_view charset) {
#ifdef _WIN32
    // Only the gb18030 row on a system without code page 54936 is skipped; elsewhere nothing is.
    return charset == "gb18030" && ::IsValidCodePage(54936) == FALSE;
#else
    static_cast<void>(charset);
    return false;
#endif
}

TEST_P(StreamCharsets, ReadsBytesAsTextInTheCharset) {
    const CharsetCase& c = GetParam();
    if (SystemLacks(c.charset)) GTEST_SKIP() << "the system has no code page for " << c.charset;
    const auto text = ReadAs(c.bytes, c.charset);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), c.text);
    // After everything is read, EOS is true; after Close, Size fails because the contents are
    // gone.
    ASSERT_TRUE(stream_.EOS().ok());
    EXPECT_TRUE(stream_.EOS().value());
    EXPECT_TRUE(stream_.Close().ok());
    EXPECT_FALSE(stream_.Size().ok());
}

// Most charsets appear in two spellings, to show that names are matched without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamCharsets,
    testing::Values(CharsetCase{"utf-8",
                                "\xE4\xB8\xAD\xE6\x96\x87"
                                "a",
                                u"\u4e2d\u6587a"},
                    CharsetCase{"UTF-8", "\xE4\xB8\xAD", u"\u4e2d"},
                    CharsetCase{"utf-8",
                                "\xEF\xBB\xBF"
                                "a",
                                u"a"},
                    CharsetCase{"gbk", "\xD6\xD0\xCE\xC4", u"\u4e2d\u6587"},
                    CharsetCase{"GBK", "\xD6\xD0\x80", u"\u4e2d\u20ac"},
                    CharsetCase{"gb2312", "\xD6\xD0\xCE\xC4", u"\u4e2d\u6587"},
                    CharsetCase{"gb18030", "\xD6\xD0\x81\x30\x81\x30", u"\u4e2d\u0080"},
                    CharsetCase{"big5", "\xA4\xA4\xA4\xE5", u"\u4e2d\u6587"},
                    CharsetCase{"BIG5", "\xA4\xA4", u"\u4e2d"},
                    CharsetCase{"shift_jis",
                                "\x93\xFA\x96\x7B"
                                "a",
                                u"\u65e5\u672ca"},
                    CharsetCase{"Shift_JIS", "\x82\xA0", u"\u3042"},
                    CharsetCase{"euc-kr", "\xC7\xD1\xB1\xDB", u"\ud55c\uae00"},
                    CharsetCase{"EUC-KR", "\xC7\xD1", u"\ud55c"},
                    CharsetCase{"iso-8859-1",
                                "\xE9\x80"
                                "a",
                                u"\u00e9\u0080a"},
                    CharsetCase{"ISO-8859-1", "\xFF", u"\u00ff"},
                    CharsetCase{"windows-1252", "\x80\xE9", u"\u20ac\u00e9"},
                    CharsetCase{"Windows-1252", "\x93q\x94", u"\u201cq\u201d"},
                    CharsetCase{"unicode", "\x2D\x4E\x87\x65", u"\u4e2d\u6587"},
                    CharsetCase{"koi8-r", "\xC1", u"\u0430"}));

struct InvalidCase {
    const char* name;
    const char* charset;
    std::string bytes;
    std::u16string text;
};

void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }

class StreamInvalidBytes : public StreamFixture, public testing::WithParamInterface<InvalidCase> {};

TEST_P(StreamInvalidBytes, BecomeTheReplacementCharacter) {
    const InvalidCase& c = GetParam();
    EXPECT_EQ(Read(ReadAs(c.bytes, c.charset)), c.text);
}

// The rows give one U+FFFD per refused byte: the three-byte surrogate gives three and the cut
// two-byte tail two. A lead byte whose next byte cannot follow it gives one, and that next byte is
// read afresh, as the space in the gbk and shift_jis rows shows; the unicode row's odd last byte,
// half a unit, also gives one.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamInvalidBytes,
    testing::Values(
        InvalidCase{"utf-8 stray byte", "utf-8",
                    "a\xFF"
                    "b",
                    u"a\uFFFDb"},
        InvalidCase{"utf-8 sequence cut at the end", "utf-8", "a\xE4\xB8", u"a\uFFFD\uFFFD"},
        InvalidCase{"utf-8 encoded surrogate", "utf-8",
                    "\xED\xA0\x80"
                    "a",
                    u"\uFFFD\uFFFD\uFFFDa"},
        InvalidCase{"gbk lead byte at the end", "gbk", "a\xD6", u"a\uFFFD"},
        InvalidCase{"gbk lead byte before a space", "gbk", "\x81 b", u"\uFFFD b"},
        InvalidCase{"big5 lead byte at the end", "big5", "\xA4", u"\uFFFD"},
        InvalidCase{"shift_jis bad pair", "shift_jis", "\x81\x20z", u"\uFFFD z"},
        InvalidCase{"unicode odd last byte", "unicode",
                    std::string("a\x00"
                                "b",
                                3),
                    u"a\uFFFD"},
        InvalidCase{"bytes that start nothing", "utf-8", std::string("\x80\x81\xC0\xF8\xFE", 5),
                    u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"}));

TEST_F(StreamFixture, CharactersCodePage936CannotHoldBecomeQuestionMarksAsText) {
    // U+D55C (Korean) and U+0E01 (Thai) are not in code page 936; the euro sign is, at 0x80.
    const auto text = ReadAs("\xED\x95\x9C\xE4\xB8\xAD\xE0\xB8\x81\xE2\x82\xAC", "utf-8");
    // Utf16ToText turns the read text into its narrow form, compared with the narrow form
    // Utf8ToText gives.
    EXPECT_EQ(Utf16ToText(Read(text)), "?" + Utf8ToText("中") + "?\x80");
}

TEST_F(StreamFixture, UnknownCharsetIsRefusedAndTheOldOneKept) {
    OpenWith("\xE4\xB8\xAD");
    ASSERT_TRUE(stream_.SetCharset("utf-8").ok());
    // Each refused name leaves Charset() as it was, and the read that follows still decodes with
    // it.
    for (const char* name : {"no-such-charset", "", "utf-8//IGNORE", "../utf-8", "utf 8"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(stream_.SetCharset(name).ok());
        EXPECT_EQ(stream_.Charset(), "utf-8");
    }
    EXPECT_EQ(Read(stream_.ReadText()), u"\u4e2d");
}

TEST_F(StreamFixture, DefaultCharsetIsUtf16LittleEndian) {
    OpenWith(
        std::string_view("a\x00\xFF\xFE"
                         "b\x00",
                         6));
    // With no SetCharset the name is "unicode"; a byte-order mark inside the text is kept as
    // U+FEFF, so the six bytes read as three units.
    EXPECT_EQ(stream_.Charset(), "unicode");
    EXPECT_EQ(Read(stream_.ReadText()), u"a\uFEFFb");
}

TEST_F(StreamFixture, ReadsFromThePositionAndMovesIt) {
    OpenWith(
        "xy\xE4\xB8\xAD\xE6\x96\x87"
        "a");
    ASSERT_TRUE(stream_.SetCharset("utf-8").ok());
    ASSERT_TRUE(stream_.SetPosition(2).ok());
    // ReadText(1) reads one character and moves the position past its bytes, from 2 to 5; -1 reads
    // all that is left, to the end at 9, after which a read gives empty text.
    EXPECT_EQ(Read(stream_.ReadText(1)), u"\u4e2d");
    EXPECT_EQ(stream_.Position().value(), 5u);
    EXPECT_EQ(Read(stream_.ReadText(-1)), u"\u6587a");
    EXPECT_EQ(Read(stream_.ReadText()), u"");
    // A position past the end is refused.
    EXPECT_FALSE(stream_.SetPosition(100).ok());
    // The refused SetPosition leaves the position where the reads left it.
    EXPECT_EQ(stream_.Position().value(), 9u);
    // Reading by lines is not supported.
    EXPECT_FALSE(stream_.ReadText(-2).ok());
}

// A count that runs out just before a refused byte leaves that byte for the next read.
TEST_F(StreamFixture, CountHoldsBeforeARefusedByte) {
    OpenWith(
        "ab\x80\xFF"
        "c");
    ASSERT_TRUE(stream_.SetCharset("utf-8").ok());
    // A refused byte counts as one character: the count of 2 stops at position 2, the next read of
    // 1 takes one byte to 3, and the last read gives one replacement for the remaining refused
    // byte before c.
    EXPECT_EQ(Read(stream_.ReadText(2)), u"ab");
    EXPECT_EQ(stream_.Position().value(), 2u);
    EXPECT_EQ(Read(stream_.ReadText(1)), u"\uFFFD");
    EXPECT_EQ(stream_.Position().value(), 3u);
    EXPECT_EQ(Read(stream_.ReadText()), u"\uFFFDc");
}

TEST_F(StreamFixture, WritesAtThePositionOverAndPastTheEnd) {
    OpenWith("abcd");
    ASSERT_TRUE(stream_.SetType(StreamType::Binary).ok());
    ASSERT_TRUE(stream_.SetPosition(2).ok());
    ASSERT_TRUE(stream_.Write(Bytes("XYZ")).ok());
    // Writing three bytes at 2 overwrites the last two and adds one: 2 + 3 = 5.
    EXPECT_EQ(stream_.Size().value(), 5u);
    ASSERT_TRUE(stream_.SetPosition(0).ok());
    ASSERT_TRUE(stream_.SetType(StreamType::Text).ok());
    ASSERT_TRUE(stream_.SetCharset("us-ascii").ok());
    EXPECT_EQ(Read(stream_.ReadText()), u"abXYZ");
}

TEST_F(StreamFixture, RefusesCallsOutOfOrder) {
    // Nothing works before Open.
    EXPECT_FALSE(stream_.Write(Bytes("a")).ok());
    EXPECT_FALSE(stream_.SetPosition(0).ok());
    EXPECT_FALSE(stream_.Close().ok());
    EXPECT_FALSE(stream_.Size().ok());
    EXPECT_FALSE(stream_.Position().ok());
    EXPECT_FALSE(stream_.EOS().ok());
    // SetType(3) is refused and Type() stays Binary, the type a new stream starts with.
    EXPECT_FALSE(stream_.SetType(static_cast<StreamType>(3)).ok());
    EXPECT_EQ(stream_.Type(), StreamType::Binary);
    EXPECT_FALSE(stream_.SetMode(-1).ok());
    // Opening from a source is not something this stream does.
    EXPECT_FALSE(stream_.Open("file:///etc/passwd").ok());

    OpenWith("abc");
    EXPECT_FALSE(stream_.Open().ok());
    // Write takes bytes in byte mode only, ReadText reads in text mode only.
    EXPECT_FALSE(stream_.Write(Bytes("a")).ok());
    ASSERT_TRUE(stream_.SetType(StreamType::Binary).ok());
    EXPECT_FALSE(stream_.ReadText().ok());
    EXPECT_EQ(stream_.Size().value(), 3u);

    // Close drops the contents; the stream can be opened again, empty.
    EXPECT_TRUE(stream_.Close().ok());
    ASSERT_TRUE(stream_.SetType(StreamType::Text).ok());
    // After Close, reading fails even in text mode until Open, which starts with no bytes.
    EXPECT_FALSE(stream_.ReadText().ok());
    EXPECT_TRUE(stream_.Open().ok());
    EXPECT_EQ(stream_.Size().value(), 0u);
}

}  // namespace
}  // namespace qubrelo
