#pragma once

// JSON lines made safe for a terminal, and how many columns a text takes there. Text from links
// and servers is escaped by console::EscapeForTerminal (platform/console/Console.h).

#include <cstddef>
#include <string>
#include <string_view>

#include "text/Utf8.h"

namespace qubrelo::get {

// A JSON text (as nlohmann's dump writes it, UTF-8 left unescaped) with DEL and the C1
// characters written as "\u00NN": the same JSON value, and no byte a terminal acts on.
// Only valid inside JSON strings, where dump puts every such character.
std::string EscapeJsonControls(std::string_view json);

// The columns a UTF-8 text takes on a terminal: two for each East Asian wide or fullwidth
// character, one for any other character and for each byte that is not part of valid UTF-8.
// Never fewer than a terminal gives it: a combining mark counts one, as an unassigned code point
// does outside the wide blocks.
std::size_t DisplayColumns(std::string_view text);

// The longest start, and the longest end, of text that take at most `columns` columns; neither
// splits a character.
std::string_view LeadingColumns(std::string_view text, std::size_t columns);
std::string_view TrailingColumns(std::string_view text, std::size_t columns);

}  // namespace qubrelo::get
