/*
 * Checks that WithSettingsValue rewrites the dir key in settings text as expected. A table of
 * before, folder and after rows feeds a parameterized test that compares the edited text byte for
 * byte. The rows cover appending, in-place replacement, duplicate removal, groups, CRLF endings,
 * continued lines and quoting. A second parameterized test creates a real folder with an awkward
 * name inside a fresh temporary folder, writes the edited settings to a file there, and reads it
 * back through ReadSettingsFile. That read must return both the folder and the quoted proxy
 * unchanged.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "app/options/RunOptions.h"
#include "app/options/SettingsEdit.h"

using namespace qubrelo::options;

namespace {

namespace fs = std::filesystem;

// A new folder, removed with what it holds.
class TemporaryFolder {
  public:
    // mkdtemp fills in the six X characters in place and creates the folder; if it fails, path_
    // stays empty.
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "settings-edit-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // The error_code overload keeps remove_all from throwing inside a destructor; an empty
        // path_ leaves nothing to remove.
        fs::remove_all(path_, ignored);
    }
    // Copying is deleted so that only one object ever removes the folder.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The settings file as the program reads it at start.
std::variant<Overrides, Exit> ReadBack(const fs::path& file) { return ReadSettingsFile(file); }

struct EditCase {
    const char* name;
    std::string before;
    std::string folder;
    std::string after;
};

// gtest calls this to print a failing parameter, so messages show the row's name rather than its
// raw bytes.
void PrintTo(const EditCase& edit, std::ostream* out) { *out << edit.name; }

// A case's words as a test name.
std::string RowName(std::string text, std::size_t index) {
    // Test names may hold only letters, digits and underscores, so every other byte becomes '_';
    // in the default C locale each byte of multibyte text also becomes '_'. The cast keeps isalnum
    // defined for bytes above 127.
    for (char& c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
    }
    // The index keeps names unique when rows collapse to the same underscores; for example "a=b"
    // at index 10 becomes "a_b_10".
    return text + "_" + std::to_string(index);
}

class SettingsEditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(SettingsEditTest, SetsDirAndKeepsTheRest) {
    const EditCase& edit = GetParam();
    // The whole text must match, so changed spacing or line endings on untouched lines also fail
    // the row.
    EXPECT_EQ(WithSettingsValue(edit.before, "dir", edit.folder), edit.after);
}

// The quoting rows show a value left bare unless it holds a quote, a backslash, ';', '#' or a
// trailing space.
const EditCase kEdits[] = {
    {"new file", "", "/music", "dir=/music\n"},
    {"appended after other keys and comments", "; my settings\nproxy=http://proxy.example:3128\n",
     "/music", "; my settings\nproxy=http://proxy.example:3128\ndir=/music\n"},
    {"last line without newline", "proxy=http://p.example\n; end", "/music",
     "proxy=http://p.example\n; end\ndir=/music\n"},
    {"replaced where it stands", "; a\ndir=/old\nproxy=http://p.example\n", "/music",
     "; a\ndir=/music\nproxy=http://p.example\n"},
    {"spaces around the equals sign", "  dir =  /old  \nx=1\n", "/music", "  dir=/music\nx=1\n"},
    {"a comment after the old value kept", "dir=\"/old;x\" ; where saves go\n", "/music",
     "dir=/music ; where saves go\n"},
    {"later duplicates removed", "dir=/one\nx=1\ndir = /two\ndir=/three\n", "/music",
     "dir=/music\nx=1\n"},
    {"under a General header", "[General]\ndir=/old\nx=1\n", "/music",
     "[General]\ndir=/music\nx=1\n"},
    {"another group's dir left alone", "dir=/old\n[other]\ndir=/x\n", "/music",
     "dir=/music\n[other]\ndir=/x\n"},
    {"added under General after another group", "[other]\nk=v\n", "/music",
     "[other]\nk=v\n[General]\ndir=/music\n"},
    {"added to an open General group", "[other]\nk=v\n[General]\nx=1", "/music",
     "[other]\nk=v\n[General]\nx=1\ndir=/music\n"},
    {"CRLF file appended", "; c\r\nproxy=http://p.example\r\n", "/music",
     "; c\r\nproxy=http://p.example\r\ndir=/music\r\n"},
    {"CRLF file replaced", "dir=/old\r\nx=1\r\n", "/music", "dir=/music\r\nx=1\r\n"},
    {"CRLF file without final newline", "x=1\r\ny=2", "/music", "x=1\r\ny=2\r\ndir=/music\r\n"},
    {"commented-out dir kept", "; dir=/old\n#dir=/older\n", "/music",
     "; dir=/old\n#dir=/older\ndir=/music\n"},
    {"keys that only start with dir", "directory=1\ndirs=2\n", "/music",
     "directory=1\ndirs=2\ndir=/music\n"},
    {"continued value replaced whole", "dir=/old\\\n/more\nx=1\n", "/music", "dir=/music\nx=1\n"},
    {"a comment ending in backslash does not go on", "; note\\\ndir=/old\n", "/music",
     "; note\\\ndir=/music\n"},
    {"byte-order mark kept",
     "\xEF\xBB\xBF"
     "dir=/old\n",
     "/music",
     "\xEF\xBB\xBF"
     "dir=/music\n"},
    {"Chinese and inner spaces need no quotes", "", "/home/用户/我的 音乐",
     "dir=/home/用户/我的 音乐\n"},
    {"quote and backslash escaped", "", "/a\"b\\c", "dir=\"/a\\\"b\\\\c\"\n"},
    {"comment characters quoted", "", "/a;b#c", "dir=\"/a;b#c\"\n"},
    {"trailing space quoted", "", "/music ", "dir=\"/music \"\n"},
};

INSTANTIATE_TEST_SUITE_P(Edits, SettingsEditTest, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<EditCase>& info) {
                             return RowName(info.param.name, info.index);
                         });

// Each folder written into a settings file that holds other values too comes back exactly from
// the program's own reader, and so do the other values.
class SettingsRoundTripTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SettingsRoundTripTest, ReaderGetsTheFolderBack) {
    const TemporaryFolder temporary;
    // An empty path means mkdtemp failed; without this check the folder would be created relative
    // to the working directory.
    ASSERT_FALSE(temporary.path().empty());
    const fs::path folder = temporary.path() / GetParam();
    ASSERT_TRUE(fs::create_directory(folder));
    const fs::path file = temporary.path() / "qubrelo.conf";
    // The old dir carries a trailing comment under [General] next to a quoted proxy, so the edit
    // must replace dir in place and leave the proxy's quotes intact.
    const std::string before =
        "; saves\n[General]\nproxy=\"http://proxy.example:3128\"\ndir=/nowhere ; the old one\n";
    const std::string after = WithSettingsValue(before, "dir", folder.string());
    // Binary mode writes the bytes unchanged, and the temporary stream is flushed and closed at
    // the end of this statement, before ReadBack opens the file.
    std::ofstream(file, std::ios::binary) << after;
    const auto read = ReadBack(file);
    // The message, including std::get<Exit>, is built only when the assertion fails, which is
    // exactly when read holds an Exit.
    ASSERT_TRUE(std::holds_alternative<Overrides>(read)) << std::get<Exit>(read).err << after;
    const Overrides& values = std::get<Overrides>(read);
    EXPECT_EQ(values.saveDirectory, folder.string()) << after;
    EXPECT_EQ(values.proxy, "http://proxy.example:3128") << after;
}

// The names include comment characters at the start, quotes, backslashes (one trailing), edge
// spaces, a tab, an equals sign and non-ASCII text.
INSTANTIATE_TEST_SUITE_P(Folders, SettingsRoundTripTest,
                         ::testing::Values("plain", "with spaces inside", "音乐 下载", "say \"hi\"",
                                           "back\\slash", "#leading hash", ";leading semicolon",
                                           "trailing space ", " leading space", "comma, here",
                                           "a=b", "tab\there", "'single'", "percent%41", "@at",
                                           "end\\"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return RowName(info.param, info.index);
                         });

}  // namespace
