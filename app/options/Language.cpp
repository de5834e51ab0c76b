#include "app/options/Language.h"

#include <array>

namespace qubrelo::options {

Language LanguageOfLocaleVariables(
    const std::function<std::optional<std::string>(std::string_view name)>& variable) {
    constexpr std::array<std::string_view, 4> kVariables = {"LANGUAGE", "LC_ALL", "LC_MESSAGES",
                                                            "LANG"};
    for (const std::string_view name : kVariables) {
        const std::optional<std::string> value = variable(name);
        if (!value || value->empty()) {
            continue;
        }
        // "en_GB.UTF-8@euro": the language is what comes before the territory, the code set and
        // the modifier; LANGUAGE lists several, the first is wanted.
        const std::string language = value->substr(0, value->find_first_of(":_.@"));
        if (name == "LANGUAGE" && language.empty()) {
            continue;
        }
        // Chinese is the tool's own language: "C", "POSIX" and every other language get it, as
        // they did before the help spoke English at all.
        return language == "en" ? Language::English : Language::Chinese;
    }
    return Language::Chinese;
}

}  // namespace qubrelo::options
