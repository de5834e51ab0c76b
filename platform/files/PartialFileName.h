#pragma once

// The names of this tool's partial files, as text alone: the same on every system, so each
// system's cleanup recognises exactly the names its writer makes.
//
// A partial file is named ".<hint>.qubrelo-part-XXXXXX": hidden by the dot, the name it is
// written for (the hint), the tool's own tag and six random letters or digits. A name is taken
// for one of ours only when all of it has that shape and the hint is a name a save may take.
// Saves are named by templates of the user's (qubrelo-get -o), so any extension or none, and a
// template's own text may begin with a dot:
//   - 1 to kPartialHintLimit bytes of valid UTF-8, without control characters;
//   - no "/" or "\" (a file name, never a path), not "." or "..";
//   - not holding the tag itself: no save is ever named with it (the save names reserve it), so
//     no saved file can be taken for a partial one.
// So a user's ".thesis.part-draft1", another program's partial files, and names one character
// off stay unknown.
//
// Being ours by name is necessary, not enough: the cleanup also wants the file to belong to the
// running user, to have no other link, and its writer's lock to be free (RemoveDeadPartialFiles).

#include <cstddef>
#include <string>
#include <string_view>

namespace qubrelo::files {

inline constexpr std::string_view kPartialTag = ".qubrelo-part-";
inline constexpr std::size_t kPartialRandomLength = 6;
// The longest name the file systems take: 255 bytes on Linux's, 255 UTF-16 units on Windows'
// and FAT/exFAT; a name of at most 255 bytes of UTF-8 fits both.
inline constexpr std::size_t kFileNameLimit = 255;
// The longest hint whose partial file's name keeps within kFileNameLimit bytes. A save name
// this long or shorter is carried whole by its partial file.
inline constexpr std::size_t kPartialHintLimit =
    kFileNameLimit - 1 - kPartialTag.size() - kPartialRandomLength;

// True when hint is a file name a save may take (see above).
bool IsSaveNameHint(std::string_view hint);

// ".<hint>.qubrelo-part-<random>". A hint over kPartialHintLimit bytes loses the end of its stem,
// at a character boundary, and keeps its extension; random must be kPartialRandomLength letters
// or digits.
std::string MakePartialFileName(std::string_view hint, std::string_view random);

// True when fileName is a partial file name this tool makes for a save name.
bool IsPartialFileName(std::string_view fileName);

}  // namespace qubrelo::files
