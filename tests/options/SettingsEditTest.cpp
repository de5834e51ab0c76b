/*
 * Checks WithSettingsValue, which takes a settings file's text and returns it with one key set, by
 * comparing its output with exact expected texts, then by writing its result to a file and reading
 * that file back with ReadSettingsFile. The table shows the edit rules. A dir line outside any
 * group or under [General] is replaced where it stands, and later copies are removed. Otherwise a
 * line is appended, with a [General] header when another group is open. The file's CRLF endings
 * and byte-order mark are kept. Values with quotes, backslashes, comment characters or edge spaces
 * are quoted and escaped. The round trip then shows the reader gets each folder back unchanged,
 * along with a quoted proxy beside it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <variant>

#include "app/options/RunOptions.h"
#include "app/options/SettingsEdit.h"

using namespace qubrelo::options;

namespace {

// One table row: the file text given, the folder set as dir, and the whole text expected back;
// name also becomes the gtest case name.
struct EditCase {
    const char* name;
    std::string before;
    std::string folder;
    std::string after;
};

class SettingsEditTest : public ::testing::TestWithParam<EditCase> {};

// Comparing the whole text checks the new dir line and also the rest, including dropped duplicates
// and rewritten spacing.
TEST_P(SettingsEditTest, SetsDirAndKeepsTheRest) {
    const EditCase& edit = GetParam();
    EXPECT_EQ(WithSettingsValue(edit.before, "dir", edit.folder), edit.after);
}

// Examples: "  dir =  /old  " becomes "  dir=/music", keeping the indent but not the other spaces.
// "dir=/old\\" continues onto "/more", so both lines go. A comment ending in a backslash does not
// continue.
const EditCase kEdits[] = {
    {"new file", "", "/music", "dir=/music\n"},
    {"appended after other keys and comments", "; my settings\nproxy=http://proxy.example:3128\n",
     "/music", "; my settings\nproxy=http://proxy.example:3128\ndir=/music\n"},
    {"last line without newline", "proxy=http://p.example\n; end", "/music",
     "proxy=http://p.example\n; end\ndir=/music\n"},
    {"replaced where it stands", "; a\ndir=/old\nproxy=http://p.example\n", "/music",
     "; a\ndir=/music\nproxy=http://p.example\n"},
    {"spaces around the equals sign", "  dir =  /old  \nx=1\n", "/music", "  dir=/music\nx=1\n"},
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

// gtest accepts only letters, digits and underscores in names, so every other byte becomes '_'.
// For example, "CRLF file appended" becomes "CRLF_file_appended". The unsigned char cast keeps the
// UTF-8 bytes of a name valid for std::isalnum.
INSTANTIATE_TEST_SUITE_P(Edits, SettingsEditTest, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<EditCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
                             }
                             return name;
                         });

// Each folder written into a settings file that holds other values too comes back exactly from
// the program's own reader, and so do the other values.
class SettingsRoundTripTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SettingsRoundTripTest, ReaderGetsTheFolderBack) {
    const QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString folder = temporary.filePath(QString::fromUtf8(GetParam()));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = temporary.filePath(QStringLiteral("qubrelo.conf"));
    const std::string before =
        "; saves\n[General]\nproxy=\"http://proxy.example:3128\"\ndir=/nowhere\n";
    // before already holds dir under [General], so the folder replaces /nowhere in place, and the
    // quoted proxy must come through untouched.
    const std::string after = WithSettingsValue(before, "dir", folder.toStdString());
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(after.data(), static_cast<qint64>(after.size()));
    }
    const auto read = ReadSettingsFile(file);
    // On failure, the reader's error and the text written are printed together, so the failing
    // quoting can be seen.
    ASSERT_TRUE(std::holds_alternative<Overrides>(read)) << std::get<Exit>(read).err << after;
    const Overrides& values = std::get<Overrides>(read);
    EXPECT_EQ(values.saveDirectory, folder.toStdString()) << after;
    EXPECT_EQ(values.proxy, "http://proxy.example:3128") << after;
}

// These names test the quoting: a leading '#' or ';', spaces at either end, a quote, backslashes,
// a tab, '=' and ','. "end\\" ends in a backslash, which unquoted would continue the line.
INSTANTIATE_TEST_SUITE_P(Folders, SettingsRoundTripTest,
                         ::testing::Values("plain", "with spaces inside", "音乐 下载", "say \"hi\"",
                                           "back\\slash", "#leading hash", ";leading semicolon",
                                           "trailing space ", " leading space", "comma, here",
                                           "a=b", "tab\there", "'single'", "percent%41", "@at",
                                           "end\\"));

}  // namespace
