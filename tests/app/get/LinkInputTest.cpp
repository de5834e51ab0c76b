/*
 * Checks how links are taken from argument values and from files. LinkLines cuts bytes into
 * trimmed link lines, and InputText turns a file's bytes into UTF-8 according to its byte-order
 * mark. Both are fed the same input in many piece sizes and must give the same result each time;
 * LinkLines is also checked against a plain whole-line model on random input. LinkInput joins its
 * sources in command-line order and is driven through Next, WaitingInput, Read and Ended, on files
 * in a temporary directory and on pipes opened by their /dev/fd path.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/get/LinkInput.h"
#include "platform/files/posix/FileDescriptor.h"
#include "tests/platform/http/TestServer.h"

namespace qubrelo::get {
namespace {

using testing::TemporaryDirectory;

// A link as these tests compare it. When tooLong is set, the text is only the line's shown part,
// ending in an ellipsis.
struct Link {
    std::string link;
    bool tooLong = false;
    bool operator==(const Link&) const = default;
};

// Lets gtest print a Link in failure messages, cut to its first 80 bytes because test links run to
// 70 KiB.
void PrintTo(const Link& link, std::ostream* out) {
    *out << (link.tooLong ? "too long: " : "") << ::testing::PrintToString(link.link.substr(0, 80));
}

// Every link of bytes handed to LinkLines in pieces of chunk bytes.
std::vector<Link> Split(const std::string& bytes, std::size_t chunk) {
    LinkLines lines;
    std::vector<Link> links;
    // Drains every link LinkLines has ready, so a link is taken as soon as its line is complete.
    const auto take = [&] {
        while (auto link = lines.Next()) links.push_back({link->link, link->tooLong});
    };
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        lines.Add(std::string_view(bytes).substr(at, chunk));
        take();
    }
    // End marks the input as over, which lets a last line without a break through; every link must
    // then be taken and Finished must hold.
    lines.End();
    take();
    EXPECT_TRUE(lines.Finished());
    return links;
}

// A plain model: the whole input split at line breaks, each line judged as a whole.
std::vector<Link> Reference(const std::string& bytes) {
    std::vector<Link> links;
    std::istringstream in(bytes);
    std::string line;
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(kSpace);
        const std::string start = first == std::string::npos ? "" : line.substr(first);
        // The bound applies to the whole line as getline gives it, leading spaces and a CR before
        // the LF included. A long comment line is dropped; any other long line is cut to 200 bytes
        // after its leading spaces and marked too long.
        if (line.size() > kMaxLinkLineBytes) {
            if (!start.starts_with('#')) links.push_back({start.substr(0, 200) + "…", true});
            continue;
        }
        if (start.empty() || start.front() == '#') continue;
        // Trailing spaces go too: "   20  " gives "20".
        links.push_back({start.substr(0, start.find_last_not_of(kSpace) + 1), false});
    }
    return links;
}

// 70 KiB of one digit. The line_over_the_bound case expects it cut, and it is longer than a 64 KiB
// piece, so even that piece size splits it.
const std::string kLong(70 * 1024, '7');

struct LinesCase {
    const char* name;
    std::string input;
    std::vector<Link> links;
};

class LinkLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LinkLinesTest, GivesTheLinksWhateverThePieces) {
    // Pieces of 1 and 3 bytes split every line break and multi-byte character, 64 KiB splits kLong
    // in two, and 1 MiB hands each input over whole.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096},
                                    std::size_t{64 * 1024}, std::size_t{1} << 20}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(Split(GetParam().input, chunk), GetParam().links);
    }
}

// A line exactly kMaxLinkLineBytes long stays whole and one byte more is cut, a zero byte stays
// inside its link, and an over-long line fails alone between good ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkLinesTest,
    ::testing::Values(
        LinesCase{"blank_and_comment_lines_skipped",
                  "\n# a comment\n   20  \n\r\n  # indented\nhttp://s.example/a#id=30\r\n",
                  {{"20"}, {"http://s.example/a#id=30"}}},
        LinesCase{"last_line_without_a_break", "1\n2", {{"1"}, {"2"}}},
        LinesCase{"nothing", "", {}},
        LinesCase{"zero_byte_kept_for_the_link_rule",
                  std::string("s#id=42\0 43\n", 12),
                  {{std::string("s#id=42\0 43", 11)}}},
        LinesCase{"line_over_the_bound_fails_alone",
                  "1\n" + kLong + "\n3\n",
                  {{"1"}, {std::string(200, '7') + "…", true}, {"3"}}},
        LinesCase{"line_at_the_bound_kept",
                  std::string(kMaxLinkLineBytes, '5') + "\n4",
                  {{std::string(kMaxLinkLineBytes, '5')}, {"4"}}},
        LinesCase{"one_byte_over_the_bound",
                  std::string(kMaxLinkLineBytes + 1, '5'),
                  {{std::string(200, '5') + "…", true}}},
        LinesCase{"long_comment_skipped", "# " + kLong + "\n9\n", {{"9"}}},
        LinesCase{"shown_part_ends_on_a_character",
                  "x" +
                      [] {
                          // One ASCII byte followed by three-byte UTF-8 characters, well over the
                          // bound.
                          std::string wide;
                          while (wide.size() < 70 * 1024) wide += "链";
                          return wide;
                      }(),
                  {{"x" +
                        [] {
                            // "x" plus 66 characters is 199 bytes. A 67th would take bytes 199 to
                            // 201 and so straddle the 200-byte cut, so the shown part stops at the
                            // last whole character.
                            std::string wide;
                            while (wide.size() + 3 <= 199) wide += "链";
                            return wide;
                        }() +
                        "…",
                    true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkLines, AgreesWithAWholeLineModelOnRandomInput) {
    // Fixed seed, so a failing round repeats; each round has 1 to 10 lines and one piece size from
    // 1 to 100000 bytes.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<std::size_t> chunk(1, 100000);
    for (int round = 0; round < 200; ++round) {
        std::string input;
        for (int line = kind(random); line >= 0; --line) {
            switch (kind(random)) {
                case 0:
                    // Lengths kMaxLinkLineBytes - 2 to + 1: just under, at and one over the bound.
                    input += std::string(kMaxLinkLineBytes - 2 + kind(random) % 4, 'a');
                    break;
                case 1:
                    input += "# c";
                    break;
                case 2:
                    input += " \t ";
                    break;
                case 3:
                    // A comment far over the bound, which must be dropped rather than reported too
                    // long.
                    input += std::string(100000, '#');
                    break;
                default:
                    // Alone this trims to a comment; after a line left without a break it joins
                    // that line, trailing CR and all.
                    input += " #id=" + std::to_string(random() % 1000) + "\r";
            }
            // One line in ten gets no break, so neighbouring lines merge into longer or mixed
            // ones.
            if (kind(random) != 0) input += '\n';
        }
        const std::size_t pieces = chunk(random);
        ASSERT_EQ(Split(input, pieces), Reference(input)) << "round " << round;
    }
}

// --- The text of a file: its marks ------------------------------------------------------------

// UTF-16 code units as the bytes of a file, little- or big-endian.
std::string Utf16Bytes(std::u16string_view units, bool littleEndian) {
    std::string bytes;
    for (const char16_t unit : units) {
        const auto low = static_cast<char>(unit & 0xFF);
        const auto high = static_cast<char>(unit >> 8);
        // For u'4' (0x0034) this gives "4\0" little-endian and "\0" "4" big-endian.
        bytes += littleEndian ? low : high;
        bytes += littleEndian ? high : low;
    }
    return bytes;
}

// The UTF-16 byte-order marks: FF FE opens little-endian text, FE FF big-endian.
const std::string kLittleMark = "\xFF\xFE";
const std::string kBigMark = "\xFE\xFF";
// "42", a link with 声音 and 😀 (a surrogate pair), CRLF and LF: as UTF-8, and as UTF-16.
const std::u16string kUnits = u"42\r\n#id=\u58F0\u97F3\U0001F600\n";
// The same text as kUnits in UTF-8: each CJK character takes three bytes and the emoji four, where
// UTF-16 gives it a surrogate pair.
const std::string kUtf8 = "42\r\n#id=\xE5\xA3\xB0\xE9\x9F\xB3\xF0\x9F\x98\x80\n";

struct TextCase {
    const char* name;
    std::string bytes;
    std::string utf8;
};

class InputTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(InputTextTest, GivesUtf8WhateverThePieces) {
    // One byte at a time splits every mark and every unit across two reads.
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{64 * 1024}}) {
        SCOPED_TRACE(chunk);
        InputText text;
        std::string utf8;
        for (std::size_t at = 0; at < GetParam().bytes.size(); at += chunk) {
            // Add appends to utf8 as it goes and can hold back bytes that may begin a mark or a
            // unit; End gives out what is still held.
            text.Add(std::string_view(GetParam().bytes).substr(at, chunk), utf8);
        }
        text.End(utf8);
        EXPECT_EQ(utf8, GetParam().utf8);
    }
}

// A mark counts only at the very start. A partial UTF-8 mark or a later one stays as bytes, UTF-16
// without a mark passes through as bytes, and a lone surrogate or odd last byte becomes U+FFFD (EF
// BF BD).
INSTANTIATE_TEST_SUITE_P(
    Cases, InputTextTest,
    ::testing::Values(TextCase{"no_mark", kUtf8, kUtf8},
                      TextCase{"utf8_mark_dropped", "\xEF\xBB\xBF" + kUtf8, kUtf8},
                      TextCase{"utf8_mark_alone", "\xEF\xBB\xBF", ""}, TextCase{"nothing", "", ""},
                      TextCase{"start_of_a_mark_kept", "\xEF\xBB", "\xEF\xBB"},
                      TextCase{"start_of_a_mark_then_other_bytes",
                               "\xEF\xBB"
                               "42",
                               "\xEF\xBB"
                               "42"},
                      TextCase{"a_mark_after_the_start_is_text",
                               "42\n\xEF\xBB\xBF"
                               "43",
                               "42\n\xEF\xBB\xBF"
                               "43"},
                      TextCase{"utf16_little_endian", kLittleMark + Utf16Bytes(kUnits, true),
                               kUtf8},
                      TextCase{"utf16_big_endian", kBigMark + Utf16Bytes(kUnits, false), kUtf8},
                      TextCase{"utf16_mark_alone", kLittleMark, ""},
                      TextCase{"utf16_without_a_mark_is_bytes", Utf16Bytes(u"42", true),
                               std::string("4\0"
                                           "2\0",
                                           4)},
                      TextCase{"utf16_lone_high_surrogate_at_the_end",
                               kLittleMark + Utf16Bytes(u"4", true) + "\x3D\xD8", "4\xEF\xBF\xBD"},
                      TextCase{"utf16_lone_low_surrogate",
                               kBigMark + std::string("\xDC\x00", 2) + Utf16Bytes(u"4", false),
                               "\xEF\xBF\xBD"
                               "4"},
                      TextCase{"utf16_odd_last_byte", kLittleMark + Utf16Bytes(u"4", true) + "2",
                               "4\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file source named by its path.
LinkSource File(const std::string& path) { return LinkSource{true, path}; }

// Drives LinkInput as a caller must: take a ready link, read only while it waits for input, and
// stop once it has ended.
std::vector<std::string> ReadAll(LinkInput& input) {
    std::vector<std::string> links;
    while (!input.Ended()) {
        if (auto link = input.Next()) {
            links.push_back(link->link);
        } else if (input.WaitingInput()) {
            input.Read();
        }
    }
    return links;
}

TEST(LinkInput, GivesArgumentsAndFileLinesInCommandLineOrder) {
    TemporaryDirectory directory;
    const auto first = directory.path() / "first";
    const auto second = directory.path() / "second";
    // No break after "3" and an empty second file: "3" still comes out alone, and the empty file
    // adds nothing.
    std::ofstream(first) << "2\n3";
    std::ofstream(second) << "";
    // The first field of a source is false for a link given as an argument and true for a file
    // path.
    auto opened = LinkInput::Open({{false, "1"}, File(first), File(second), {false, "4"}});
    ASSERT_TRUE(opened.ok());
    LinkInput& input = *opened;
    EXPECT_EQ(ReadAll(input), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_FALSE(input.ReadError());
}

// Each file's mark is its own: a UTF-16 file, then a UTF-8 one with a mark, then one without.
TEST(LinkInput, ReadsEachFileInTheFormItsMarkNames) {
    TemporaryDirectory directory;
    const auto utf16 = directory.path() / "utf16";
    const auto marked = directory.path() / "marked";
    const auto plain = directory.path() / "plain";
    // CRLF line ends in UTF-16; the CR must not stay in the links.
    std::ofstream(utf16, std::ios::binary) << kLittleMark + Utf16Bytes(u"1\r\na#id=2\r\n", true);
    std::ofstream(marked, std::ios::binary) << "\xEF\xBB\xBF"
                                               "3\n";
    std::ofstream(plain, std::ios::binary) << "4\n5";
    auto opened = LinkInput::Open({File(utf16), File(marked), File(plain)});
    ASSERT_TRUE(opened.ok());
    LinkInput& input = *opened;
    EXPECT_EQ(ReadAll(input), (std::vector<std::string>{"1", "a#id=2", "3", "4", "5"}));
}

TEST(LinkInput, FilesThatCannotBeReadAreUsageErrors) {
    TemporaryDirectory directory;
    struct Case {
        const char* name;
        std::string path;
        std::string message;
    };
    // Open fails on the file even though an argument link comes first. A missing file and a
    // directory give different prefixes, each followed by the path.
    const Case cases[] = {
        {"missing", (directory.path() / "none").string(), "无法读取链接文件："},
        {"directory", directory.path().string(), "读取链接文件出错："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = LinkInput::Open({{false, "1"}, File(c.path)});
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().message, c.message + c.path);
    }
}

// A pipe's first link is there before its writer has finished or closed it.
TEST(LinkInput, HandsOnALinkBeforeThePipeEnds) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    files::FileDescriptor readEnd(fds[0]);
    files::FileDescriptor writeEnd(fds[1]);
    // The pipe's read end is opened by its /dev/fd path, as a file named on the command line would
    // be.
    auto opened = LinkInput::Open({File("/dev/fd/" + std::to_string(readEnd.get()))});
    ASSERT_TRUE(opened.ok());
    LinkInput& input = *opened;
    ASSERT_EQ(::write(writeEnd.get(), "1\n2", 3), 3);

    // Open has read nothing yet, so no link comes before the first Read.
    EXPECT_FALSE(input.Next());
    ASSERT_TRUE(input.WaitingInput());
    input.Read();
    const auto first = input.Next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->link, "1");
    EXPECT_FALSE(input.Next());  // "2" may go on
    EXPECT_FALSE(input.Ended());

    // Closing the writer ends the pipe, and the next Read sees that end and lets the unbroken "2"
    // through.
    writeEnd.Close();
    input.Read();
    const auto second = input.Next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->link, "2");
    EXPECT_FALSE(input.Next());
    EXPECT_TRUE(input.Ended());
}

// Standard input as a pipe gives its mark in whatever pieces its writer wrote it.
TEST(LinkInput, DropsAMarkThatArrivesOverTwoReads) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    files::FileDescriptor readEnd(fds[0]);
    files::FileDescriptor writeEnd(fds[1]);
    auto opened = LinkInput::Open({File("/dev/fd/" + std::to_string(readEnd.get()))});
    ASSERT_TRUE(opened.ok());
    LinkInput& input = *opened;

    // Only the first byte of the UTF-8 mark, which cannot yet be told from text, so no link comes.
    ASSERT_EQ(::write(writeEnd.get(), "\xEF", 1), 1);
    input.Read();
    EXPECT_FALSE(input.Next());
    ASSERT_EQ(::write(writeEnd.get(),
                      "\xBB\xBF"
                      "42\n",
                      5),
              5);
    // The rest of the mark arrives and is dropped with it, so the link is "42" with no mark bytes
    // before it.
    input.Read();
    const auto first = input.Next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->link, "42");

    // With the writer closed, Read sees the end: no link is left and the input has ended.
    writeEnd.Close();
    input.Read();
    EXPECT_FALSE(input.Next());
    EXPECT_TRUE(input.Ended());
}

}  // namespace
}  // namespace qubrelo::get
