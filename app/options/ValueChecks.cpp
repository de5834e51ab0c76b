/*
 * Checks values given at run time and returns the reason for refusing one, in the caller's
 * language, or nothing when it passes. CheckHostValue runs CheckTextValue first and returns that
 * message unchanged, so a value that fails both checks gets the text check's message.
 */
#include "app/options/ValueChecks.h"

#include "text/CodePage.h"

namespace qubrelo::options {

namespace {

std::string Said(Language language, const char* english, const char* chinese) {
    return language == Language::Chinese ? chinese : english;
}

}  // namespace

std::optional<std::string> CheckTextValue(std::string_view value, Language language) {
    if (value.find_first_of("\"\\\n\r") != std::string_view::npos) {
        return Said(language, "must not hold a double quote, a backslash or a line break",
                    "不能含有双引号、反斜杠或换行");
    }
    // An embedded NUL is refused on its own. Any other value is refused when converting it to Text
    // and back to UTF-8 does not give the same bytes.
    if (value.find('\0') != std::string_view::npos || TextToUtf8(Utf8ToText(value)) != value) {
        return Said(language, "must be text that code page 936 can hold",
                    "应为代码页 936（GBK）能表示的文字");
    }
    return std::nullopt;
}

std::optional<std::string> CheckHostValue(std::string_view value, Language language) {
    if (std::optional<std::string> refused = CheckTextValue(value, language)) {
        return refused;
    }
    // An empty value passes the text check but is refused here. Only space and tab are tested as
    // white space, because line breaks were already refused above.
    if (value.empty() || value.find_first_of("/ \t?#@") != std::string_view::npos) {
        return Said(language,
                    "must be a host with an optional :port, without '/', '?', '#', '@' or white "
                    "space",
                    "应为主机名，可带 :端口，不能含有 '/'、'?'、'#'、'@' 或空白");
    }
    return std::nullopt;
}

}  // namespace qubrelo::options
