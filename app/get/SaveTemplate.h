#pragma once

// The file names qubrelo-get gives its saves: a template of fields (-o, --output) filled for each
// save, and the numbered form of a name that is taken.
//
// A template is text with fields in braces: {id}, {bitrate} ("32", "64", "128", "source"),
// {prefix} (the window's bitrate prefix, "128BT----"; nothing for the source file), {datetime}
// (the window's date-time text), {date} and {time} (its two parts) and {ext} ("MP3", as the
// window writes it). "{{" and "}}" stand for a brace. The default gives the window's name with
// the sound's id in front.
//
// Every name is one that Windows, FAT and exFAT keep as it is, on Linux too, so what the run
// reports is what the folder holds wherever the files go later:
//   - in a field's value the characters those systems refuse (< > : " | ? * / \ and control
//     characters) and bytes that are not UTF-8 become "_", and so do its leading dots (no hidden
//     names from an id, no "." or "..") and its trailing dots and spaces (Windows drops those);
//   - a name whose part before its first dot is a Windows device name (CON, PRN, AUX, NUL,
//     CONIN$, CONOUT$, COM or LPT with a digit or a superscript 1-3, in any letter case,
//     trailing spaces aside) gets "_" after it: "CON" gives "CON_", "lpt1.txt" "lpt1_.txt";
//   - the partial files' tag ".qubrelo-part-" never stands in a name (its dot becomes "_"), so
//     no saved file can be taken for a dead partial file and removed;
//   - a name is at most kSaveNameLimit bytes: its partial file's name then keeps within 255
//     bytes, and 255 bytes of UTF-8 are at most 255 UTF-16 units, so it fits Linux's, Windows'
//     and FAT/exFAT's limits alike. A longer one loses the end of the text before its extension
//     (the last dot's part, up to 16 bytes), never inside a character.
// The template's own text is held to the same rules once, when it is read (Parse).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/core/SoundRecord.h"
#include "platform/files/PartialFileName.h"
#include "text/DateTime.h"
#include "text/Result.h"

namespace qubrelo::get {

inline constexpr std::string_view kDefaultSaveTemplate = "{id}-{prefix}{datetime}.MP3";
// The longest save name in bytes, numbered forms included.
inline constexpr std::size_t kSaveNameLimit = files::kPartialHintLimit;

// What one save's name is made of.
struct SaveNameFields {
    std::string id;  // UTF-8, as the link gives it
    Slot slot = Slot::Kbps128;
    DateTimeValue when = 0;                                      // the save's date and time
    DateTimeEnvironment dateTime = SystemDateTimeEnvironment();  // its clock preference
};

class SaveTemplate {
  public:
    // kDefaultSaveTemplate.
    SaveTemplate();

    // The template, or why it is refused (Chinese, a few words): an unknown or empty field, a
    // brace without its pair, a path separator ("/" or "\"), another character Windows refuses
    // (named), a control character, bytes that are not UTF-8, the partial files' tag, or a
    // template that may give an empty name, "." or "..", a name ending in a dot or a space, or
    // one that begins with a device name.
    static Result<SaveTemplate> Parse(std::string_view text);

    // The file name of a save, by the rules at the top: never a path, never empty, "." or "..".
    std::string Fill(const SaveNameFields& fields) const;

    // What a save's name is ordered by among the run's saves (RunNames) when the template has
    // {id}: saves whose ids differ in their keys get different base names, on Windows and
    // FAT/exFAT too (but for contrived templates where a field's text can pass for another's,
    // or whose literal text leaves an id little room). The key is the start of the id as the
    // name holds it, in one letter case, its dots as "_". Empty without {id}, as any two saves
    // may then share a name.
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
// name or the part is longer than an extension's 16 bytes), as the window numbers a taken name:
// "a.MP3", 2 gives "a (2).MP3". 1 gives the name. The text before the number is cut, at a
// character, as far as the whole must keep within kSaveNameLimit bytes.
std::string NumberedName(std::string_view name, int number);

}  // namespace qubrelo::get
