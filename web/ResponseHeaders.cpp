#include "web/ResponseHeaders.h"

#include "text/CodePage.h"
#include "text/Primitives.h"
#include "text/Search.h"

namespace qubrelo {

ResponseHeaderBlock ReadResponseHeaderBlock(std::span<const std::uint8_t> raw,
                                            const std::function<void()>& afterEachLine) {
    ResponseHeaderBlock block;
    const Text headerText = Utf16ToAnsi(raw);

    // Status: the status line from its code on ("200 OK").
    const int lineEnd = TextFind(headerText, "\r\n", 10);
    block.statusText = lineEnd > 0 ? TextMid(headerText, 10, lineEnd - 10) : Text();

    // Cookies and redirect target.
    block.headerText = TextReplace(headerText, "Set-Cookie", "Set-Cookie", std::nullopt,
                                   std::nullopt, /*caseSensitive=*/false);
    for (const Text& line : TextSplit(block.headerText, "\r\n")) {
        if (TextFind(line, "Set-Cookie") > 0) {
            const Text value =
                TextFind(line, ";") > 0
                    ? TextBetween(line, "Set-Cookie:", ";")
                    : TextReplace(line, "Set-Cookie:", "", std::nullopt, std::nullopt, false);
            // Appended in place: rebuilding per line is quadratic in the cookie count.
            block.setCookies += TextTrim(value);
            block.setCookies += "; ";
        }
        if (TextCompare(TextLeft(line, 10), "Location: ", /*caseSensitive=*/false) == 0) {
            block.location = TextMid(line, 11, TextLength(line));
        }
        if (afterEachLine) afterEachLine();
    }
    return block;
}

}  // namespace qubrelo
