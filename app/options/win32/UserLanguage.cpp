#include <windows.h>

#include "app/options/Language.h"

namespace qubrelo::options {

// Windows keeps the language of its own texts, not locale variables.
Language UserLanguage() {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_ENGLISH ? Language::English
                                                                     : Language::Chinese;
}

}  // namespace qubrelo::options
