#pragma once

// The file names qubrelo-get gives its saves: a template of fields (-o, --output) filled for each
// save, and the numbered form of a name that is taken.
//
// A template is text with fields in braces: {id}, {bitrate} ("32", "64", "128", "source"),
// {prefix} (the window's bitrate prefix, "128BT----"; nothing for the source file), {datetime}
// (the window's date-time text), {date} and {time} (its two parts) and {ext} ("MP3", as the
// window writes it). "{{" and "}}" stand for a brace. The default gives the window's name with
// the sound's id in front.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/core/SoundRecord.h"
#include "text/DateTime.h"

namespace qubrelo::get {

inline constexpr std::string_view kDefaultSaveTemplate = "{id}-{prefix}{datetime}.MP3";

// What one save's name is made of.
struct SaveNameFields {
    std::string id;  // UTF-8, as the link gives it
    Slot slot = Slot::Kbps128;
    DateTimeValue when = 0;  // the save's date and time
};

class SaveTemplate {
  public:
    // kDefaultSaveTemplate.
    SaveTemplate();

    // The template, or why it is refused (Chinese, a few words): an unknown or empty field, a
    // brace without its pair, a path separator ("/" or "\"), a control character, bytes that are
    // not UTF-8, or a template that may give an empty name, "." or "..".
    static std::variant<SaveTemplate, std::string> Parse(std::string_view text);

    // The file name of a save. The literal text is copied; in a field's value "/", "\", control
    // characters and bytes that are not UTF-8 become "_", and so does a value of dots alone, so
    // the name is never a path, never empty, "." or "..".
    std::string Fill(const SaveNameFields& fields) const;

    // What a save's name is ordered by among the run's saves (RunNames): the id as it stands in
    // the name when the template has {id}, for saves of different ids then get different base
    // names (but for contrived templates where a field's text can pass for another's); empty
    // otherwise, as any two saves may then share a name.
    std::string OrderKey(std::string_view id) const;

    const std::string& text() const { return text_; }

  private:
    enum class Field { Id, Bitrate, Prefix, DateTime, Date, Time, Ext };
    struct Piece {
        std::string literal;
        std::optional<Field> field;  // set: the piece is this field, not literal text
    };

    SaveTemplate(std::string text, std::vector<Piece> pieces);
    static std::string FieldValue(Field field, const SaveNameFields& fields);

    std::string text_;
    std::vector<Piece> pieces_;
};

// The name with " (number)" before its extension (from its last ".", unless that dot begins the
// name), as the window numbers a taken name: "a.MP3", 2 gives "a (2).MP3". 1 gives the name.
std::string NumberedName(std::string_view name, int number);

}  // namespace qubrelo::get
