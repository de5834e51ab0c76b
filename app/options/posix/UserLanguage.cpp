/*
 * Picks the user's language from the locale environment variables. LanguageOfLocaleVariables gets
 * a lookup that returns nothing for an unset variable.
 */
#include <cstdlib>

#include "app/options/Language.h"

namespace qubrelo::options {

Language UserLanguage() {
    return LanguageOfLocaleVariables([](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    });
}

}  // namespace qubrelo::options
