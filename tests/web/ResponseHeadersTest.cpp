// Reading a response's header block as the page fetch does, without a transfer.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/CodePage.h"
#include "web/ResponseHeaders.h"

namespace qubrelo {
namespace {

// One case: a header block as it arrives, the parts ReadResponseHeaderBlock must give for it, and
// the name used as the test's suffix.
struct HeaderRow {
    const char* name;
    Text block;  // code-page-936 text, handed over as the transport does
    // The block as read back; a Set-Cookie name in any case comes back spelled "Set-Cookie".
    Text headerText;
    Text statusText;
    // Each cookie value cut at its first semicolon and trimmed, followed by "; ", for example
    // "a=1; b=2; ".
    Text setCookies;
    // The value of the last header named Location in any case followed by ": "; "Location:/x" does
    // not count.
    std::optional<Text> location;
    int lines;  // lines read, the empty one before the end included
};

class ReadResponseHeaderBlockTest : public ::testing::TestWithParam<HeaderRow> {};

// The block is converted from code page 936 to UTF-16 first, as the transport hands it over; the
// callback counts each line the reader takes.
TEST_P(ReadResponseHeaderBlockTest, GivesTheFetchItsParts) {
    const HeaderRow& row = GetParam();
    int lines = 0;
    const ResponseHeaderBlock block =
        ReadResponseHeaderBlock(AnsiToUtf16(row.block), [&lines] { ++lines; });
    EXPECT_EQ(block.headerText, row.headerText);
    EXPECT_EQ(block.statusText, row.statusText);
    EXPECT_EQ(block.setCookies, row.setCookies);
    EXPECT_EQ(block.location, row.location);
    EXPECT_EQ(lines, row.lines);
}

// A block cut short inside the status line gives one line and an empty status text, and an empty
// block gives no lines at all. Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadResponseHeaderBlockTest,
    ::testing::Values(
        HeaderRow{"plain_ok", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n",
                  "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "200 OK", "", std::nullopt, 3},
        HeaderRow{"cookie_values_up_to_their_first_semicolon",
                  "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie:  b=2 \r\n\r\n",
                  "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie:  b=2 \r\n\r\n",
                  "200 OK", "a=1; b=2; ", std::nullopt, 4},
        HeaderRow{"cookie_name_in_any_case_is_respelled",
                  "HTTP/1.1 200 OK\r\nset-cookie: c=3\r\n\r\n",
                  "HTTP/1.1 200 OK\r\nSet-Cookie: c=3\r\n\r\n", "200 OK", "c=3; ", std::nullopt, 3},
        HeaderRow{"last_location_wins_in_any_case",
                  "HTTP/1.1 302 Found\r\nLocation: /first\r\nLOCATION: /second\r\n\r\n",
                  "HTTP/1.1 302 Found\r\nLocation: /first\r\nLOCATION: /second\r\n\r\n",
                  "302 Found", "", Text("/second"), 4},
        HeaderRow{"location_without_its_blank_is_not_one",
                  "HTTP/1.1 302 Found\r\nLocation:/x\r\n\r\n",
                  "HTTP/1.1 302 Found\r\nLocation:/x\r\n\r\n", "302 Found", "", std::nullopt, 3},
        HeaderRow{"status_line_cut_short", "HTTP/1.0", "HTTP/1.0", "", "", std::nullopt, 1},
        HeaderRow{"empty_block", "", "", "", "", std::nullopt, 0}),
    [](const ::testing::TestParamInfo<HeaderRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qubrelo
