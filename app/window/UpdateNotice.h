#pragma once

#include <cstddef>
#include <functional>

#include "platform/window/WindowServices.h"
#include "text/Text.h"

namespace qubrelo {

// The most of an update notice a box shows, in characters (a two-byte character counts once).
inline constexpr std::size_t kNoticeMaxCharacters = 2000;

// The notice up to its first zero byte, cut after kNoticeMaxCharacters characters and then,
// while the box would not fit (`fits` answers false), after fewer; a cut notice ends with "…".
// A cut never splits a two-byte character.
Text CutNotice(const ByteBuffer& notice, const std::function<bool(const Text&)>& fits);

// The notice as the update box shows it: cut so that the box and its OK button fit on the
// screen, or on a 1024×768 one where the screen is larger (WindowServices::MessageBoxFits).
// Window's thread.
Text NoticeForBox(const ByteBuffer& notice, const WindowServices& window);

}  // namespace qubrelo
