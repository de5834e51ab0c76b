#pragma once

// The link rule shared by the window's link check and the command: a link names a sound when it
// holds "#id" (exact bytes), and the id is the text after its last "=".

#include <optional>
#include <string_view>

#include "text/Text.h"

namespace qubrelo {

// The id of a link in code-page-936 text; none when the link has no "#id". The id may be empty
// (no "=" before the last byte), exactly as the window takes it.
std::optional<Text> SoundIdOfLink(std::string_view link);

}  // namespace qubrelo
