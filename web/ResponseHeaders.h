#pragma once

// What the page fetch takes from a response's header block: the block as text, the status text,
// the values of its Set-Cookie lines and the target of its Location line. Pure text work, kept
// apart from the transfer so it can be tested and fuzzed on its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "text/Text.h"

namespace qubrelo {

struct ResponseHeaderBlock {
    // The block as code-page-936 text, every "Set-Cookie" spelled in that letter case.
    Text headerText;
    // The first line from its tenth byte (the status code) on, "200 OK"; empty when no line break
    // follows that byte.
    Text statusText;
    // The value of each line holding "Set-Cookie" (up to its first ";"), trimmed and followed
    // by "; ", in the order of the lines.
    Text setCookies;
    // The rest of the last line that starts with "Location: " (any letter case); none when no
    // line does.
    std::optional<Text> location;
};

// Reads a header block given as UTF-16LE bytes up to a zero unit (as the transport hands it
// over). afterEachLine, when set, runs once after each line has been read.
ResponseHeaderBlock ReadResponseHeaderBlock(std::span<const std::uint8_t> raw,
                                            const std::function<void()>& afterEachLine = {});

}  // namespace qubrelo
