#pragma once

#include <cstddef>

#include "text/Text.h"

namespace qubrelo {

// The most of an update notice a box shows, in characters and in lines, so that the box and
// its OK button fit on a 1024×768 screen.
inline constexpr std::size_t kNoticeMaxCharacters = 2000;
inline constexpr std::size_t kNoticeMaxLines = 25;

// The notice as the update box shows it: up to its first zero byte, and cut after
// kNoticeMaxCharacters characters (a two-byte character counts once) or kNoticeMaxLines lines,
// with "…" at the end of a cut one.
Text NoticeForBox(const ByteBuffer& notice);

}  // namespace qubrelo
