/*
 * Takes a sound id from a pasted link: none without "#id", otherwise the text after its last "=".
 */
#include "app/core/SoundLink.h"

#include "text/Primitives.h"
#include "text/Search.h"

namespace qubrelo {

std::optional<Text> SoundIdOfLink(std::string_view link) {
    if (TextFind(link, "#id", 1) == -1) {
        return std::nullopt;
    }
    return TextAfterLast(link, "=");
}

}  // namespace qubrelo
