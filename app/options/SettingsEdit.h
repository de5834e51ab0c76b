#pragma once

// Changing one value of the settings file (INI, as ReadSettingsFile reads it) while keeping the
// user's own lines: comments, other keys, blank lines and line ends stay as they were. Standard
// C++ only, UTF-8 text in and out.

#include <string>
#include <string_view>

namespace qubrelo::options {

// value as an INI value that the settings reader reads back exactly: as it is when nothing in it
// means something there, else in double quotes with '"' and '\' (and control characters)
// escaped by a backslash.
std::string IniValue(std::string_view value);

// fileText with `key` set to value. The first line that sets key outside any group (or in
// [General]) is replaced where it stands, later ones are left out; without one, the key is added
// at the end, after a newline when the text did not end with one and under a [General] header
// when the text ends inside another group. New lines end as the text's first line does
// ("\r\n" or "\n").
std::string WithSettingsValue(std::string_view fileText, std::string_view key,
                              std::string_view value);

}  // namespace qubrelo::options
