#pragma once

// The numbers both systems' windows size things by, written once so the two cannot drift apart.

#include <algorithm>
#include <array>

namespace qubrelo::window_policy {

// The font sizes a word-wrapped label tries when its text does not fit, in sixteenths of the
// form's size, largest first: a few steps rather than every pixel size, so that texts of nearly
// one length keep one size instead of flickering between two.
inline constexpr std::array<int, 9> kFittingSixteenths{16, 14, 12, 10, 9, 8, 7, 6, 5};

// Where a word-wrapped text of a message box must fit to be shown whole: the box is at most 500
// units wide (half the screen on a narrow one) less 80 for its icon and margins, and at most as
// tall as a 768-unit screen less 220 for its caption and button. `dpi` scales the units (96: one
// unit a pixel); the work area is in the same pixels.
struct TextRoom {
    int width = 0;
    int height = 0;
};
constexpr TextRoom MessageBoxTextRoom(int areaWidth, int areaHeight, int dpi) {
    const auto scaled = [dpi](int units) { return (units * dpi + 48) / 96; };
    return {std::min(areaWidth / 2, scaled(500)) - scaled(80),
            std::min(areaHeight, scaled(768)) - scaled(220)};
}

}  // namespace qubrelo::window_policy
