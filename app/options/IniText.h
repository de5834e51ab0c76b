#pragma once

// The settings file's syntax: the part of the INI dialect QSettings wrote and read that a
// hand-written file uses, so that files written for earlier versions read the same.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/options/Language.h"

namespace qubrelo::options {

struct IniEntry {
    std::string key;  // "group/key" outside the "[General]" group or the file's start
    std::string value;
    bool isList = false;  // an unquoted ',' split the value, as QSettings read it; joined by ','

    bool operator==(const IniEntry&) const = default;
};

// Each key once, in the order of its first line, with the value of its last (as QSettings kept
// it). Accepted: a UTF-8 byte-order mark; LF or CRLF line ends; blank lines; comment lines
// starting with ';' or '#'; "[group]" lines; "key = value" lines, the key and the unquoted ends
// of the value trimmed, ';' outside quotes starting a comment, parts of the value in double
// quotes, escapes \a \b \f \n \r \t \v \" \' \? \\ \xHHHH \ooo, a '\' ending a line going on
// on the next one, "@@" at the start standing for '@', and a '\' in a key for '/'. Anything else
// (a line without '=', an unknown escape, a quote left open, even in a '#' comment, where
// QSettings let it take in the lines after) gives why, with the line's number; so does text that
// is not UTF-8. The reason is in `language`.
std::variant<std::vector<IniEntry>, std::string> ReadIniText(std::string_view text,
                                                             Language language = Language::English);

}  // namespace qubrelo::options
