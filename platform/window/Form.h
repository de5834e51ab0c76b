#pragma once

// A window's form as data, for each system's window builder (Qt's on Linux, Win32's on Windows):
// a layout change is made in the form, once. No toolkit types: names and texts are UTF-8,
// positions and sizes are in the form's units (pixels at 96 dpi, which a scaled screen
// multiplies), colours are colour references 0x00BBGGRR.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qubrelo::form {

enum class Kind {
    Edit,              // a one-line edit box
    RadioButton,       // the radios of the form are one group: choosing one clears the others
    PushButton,        // Enter and Return press the focused one, as Space does
    Label,             // a static text, drawn as it is (never as markup)
    TransparentLabel,  // a static text with no background of its own: the window shows through
};

// A label's text in its rectangle: left-aligned, at the top or centred between top and bottom.
enum class Align { CentreLeft, TopLeft };

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    constexpr int Right() const { return x + width; }  // the first column past the rectangle
    constexpr int Bottom() const { return y + height; }
    constexpr bool Overlaps(const Rect& other) const {
        return x < other.Right() && other.x < Right() && y < other.Bottom() && other.y < Bottom();
    }
    bool operator==(const Rect&) const = default;
};

// Where a field is left empty or zero, the control keeps the window's font (the system's).
struct Font {
    std::span<const std::string_view> families;  // in order of preference
    int pixelSize = 0;
    int weight = 0;  // 100 to 900, as Win32's and Qt's: 400 normal, 700 bold
};

struct Control {
    std::string_view name;  // the form name, by which the handlers reach the control
    Kind kind = Kind::Label;
    // The Win32 child-window id (its WM_COMMAND and GetDlgItem id). Stable: an id is never
    // renumbered or given to another control.
    int id = 0;
    std::string_view text;
    Rect rect;  // in the client area, from its top left
    Font font;
    std::optional<std::int32_t> textColour;  // labels; none: the system's text colour
    Align align = Align::CentreLeft;         // labels
    bool wordWrap = false;                   // labels: break the text at words within the width
    // As the window starts. The created handler writes the same states, caption and status text
    // again: the window tests check that the built window and the table agree.
    bool enabled = true;
    bool checked = false;  // radios
    bool visible = true;
    // What assistive technology hears: the name where the text is not one (empty: the text),
    // and a description.
    std::string_view accessibleName;
    std::string_view description;
    // A label that names another control for assistive technology (a radio's mark). Such a
    // radio is described by its mark, through ChoiceDescription, and so has no description here.
    std::string_view labelFor;
};

struct Window {
    std::string_view caption;
    int left = 0;  // the frame's top left on the screen
    int top = 0;
    int clientWidth = 0;  // fixed: the window cannot be resized
    int clientHeight = 0;
    // In the order they are made, which is the order the focus moves in with Tab and the order
    // they are stacked in: a later control is drawn above an earlier one.
    std::span<const Control> controls;
};

}  // namespace qubrelo::form
