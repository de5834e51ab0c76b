#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/options/Language.h"
#include "app/options/ProxyValues.h"  // the proxy value's checks, for the callers of both

namespace qubrelo::options {

// The checks CheckBuiltInValues.cmake makes at configure time, for values given at run time.
// Each returns why the value is refused, or nothing when it is fine: in English words that
// follow the value ("'x' must be ..."), in Chinese a clause of its own. Values are UTF-8.

// Every value: it is pasted into string literals and addresses, so no double quote, backslash or
// line break; and it must survive the trip into code-page-936 text unchanged.
std::optional<std::string> CheckTextValue(std::string_view value,
                                          Language language = Language::English);

// A host with an optional ":port" for the API, static-file and update hosts: a text value that is
// not empty and holds no '/', '?', '#', '@' or white space, which would change the address
// around it.
std::optional<std::string> CheckHostValue(std::string_view value,
                                          Language language = Language::English);

}  // namespace qubrelo::options
