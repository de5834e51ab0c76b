#pragma once

// The language of the help both programs print.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qubrelo::options {

enum class Language { Chinese, English };

// The user's language as the system tells it (posix/ and win32/ each read their own).
Language UserLanguage();

// The language of POSIX locale variables: the first of LANGUAGE (its first entry), LC_ALL,
// LC_MESSAGES and LANG that is set and not empty decides; English when its language part is
// "en", Chinese otherwise. variable gives a variable's value, or nothing when it is unset.
Language LanguageOfLocaleVariables(
    const std::function<std::optional<std::string>(std::string_view name)>& variable);

}  // namespace qubrelo::options
