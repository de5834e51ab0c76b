// Replacing a small file whole: the new content or the old, its permissions, a new file's
// folders, and nothing left beside it when a step fails.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "platform/files/AtomicFile.h"
#include "platform/files/ReplaceFile.h"
#include "tests/files/TestFiles.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qubrelo::files {
namespace {

namespace fs = std::filesystem;
using testing::Entries;
using testing::PathOf;
using testing::ReadFile;
using testing::TemporaryDirectory;
using testing::WriteFile;

// Views the characters of s as unsigned bytes without copying them, so the view is good only while
// the text behind s lives; every caller here passes a string literal.
std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ReplaceFile, NewFileGetsItsFoldersAndOwnerOnlyMode) {
    const TemporaryDirectory temporary;
    // The two folders under the temporary directory do not exist yet, and the first has a
    // non-ASCII name built by PathOf, so the call must create both levels itself.
    const fs::path file = temporary.path() / PathOf("配置") / "qubrelo" / "qubrelo.conf";
    FileError error;
    ASSERT_TRUE(ReplaceFileContent(file, Bytes("dir=/music\n"), error)) << error.message;
    EXPECT_EQ(ReadFile(file), "dir=/music\n");
    // Exactly one entry in the new folder shows that no temporary or partial file was left beside
    // the target.
    EXPECT_EQ(Entries(file.parent_path()), std::set<std::string>{"qubrelo.conf"});
#ifndef _WIN32
    // A newly created file is expected to be readable and writable by its owner alone; this is
    // checked only off Windows, where these permission bits apply.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST(ReplaceFile, ExistingFileKeepsItsModeAndGetsTheNewContent) {
    const TemporaryDirectory temporary;
    const fs::path file = temporary.path() / "qubrelo.conf";
    WriteFile(file, "dir=/old\nproxy=http://p.example\n");
    // Mode 0644 differs from the owner-only mode a new file gets, so keeping it shows that the old
    // file's mode was carried over.
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read;
    fs::permissions(file, mode);
    // The mode is read back instead of reusing mode, so the later check compares against what the
    // file system actually recorded.
    const fs::perms before = fs::status(file).permissions();
    FileError error;
    ASSERT_TRUE(ReplaceFileContent(file, Bytes("dir=/new\n"), error)) << error.message;
    EXPECT_EQ(ReadFile(file), "dir=/new\n");
    EXPECT_EQ(fs::status(file).permissions(), before);
    EXPECT_EQ(Entries(temporary.path()), std::set<std::string>{"qubrelo.conf"});
}

// A failure at any step leaves the old file as it was and nothing new beside it.
TEST(ReplaceFile, FailureLeavesTheOldFileAndNoPartialFile) {
    const TemporaryDirectory temporary;
    const fs::path file = temporary.path() / "qubrelo.conf";
    WriteFile(file, "dir=/old\n");
    FileError error;
    {
        // The flush fault is in force only inside these braces, so the reads and listings after
        // them run normally.
        const ScopedFileFault flushFails(kFaultFlush);
        EXPECT_FALSE(ReplaceFileContent(file, Bytes("dir=/new\n"), error));
    }
    // A flush failure is expected to be reported as EIO.
    EXPECT_EQ(error.number, EIO) << error.message;
    EXPECT_EQ(ReadFile(file), "dir=/old\n");
    EXPECT_EQ(Entries(temporary.path()), std::set<std::string>{"qubrelo.conf"});
}

TEST(ReplaceFile, FolderWhereTheFileShouldBeIsRefused) {
    const TemporaryDirectory temporary;
    const fs::path file = temporary.path() / "qubrelo.conf";
    // A folder sits where the file should be, holding a file whose content must survive the
    // refused call.
    fs::create_directory(file);
    WriteFile(file / "inside", "kept");
    FileError error;
    EXPECT_FALSE(ReplaceFileContent(file, Bytes("dir=/new\n"), error));
    EXPECT_EQ(error.number, EISDIR) << error.message;
    // The message must name the target so that a user can find the problem.
    EXPECT_NE(error.message.find("qubrelo.conf"), std::string::npos) << error.message;
    EXPECT_EQ(ReadFile(file / "inside"), "kept");
    EXPECT_EQ(Entries(temporary.path()), std::set<std::string>{"qubrelo.conf"});
}

TEST(ReplaceFile, FileWhereItsFolderShouldBeIsRefused) {
    const TemporaryDirectory temporary;
    const fs::path folder = temporary.path() / "qubrelo";
    // A plain file sits where the parent folder should be; any nonzero error number is accepted,
    // but the message must name that file.
    WriteFile(folder, "not a folder");
    FileError error;
    EXPECT_FALSE(ReplaceFileContent(folder / "qubrelo.conf", Bytes("dir=/new\n"), error));
    EXPECT_NE(error.number, 0);
    EXPECT_NE(error.message.find("qubrelo"), std::string::npos) << error.message;
    EXPECT_EQ(ReadFile(folder), "not a folder");
    EXPECT_EQ(Entries(temporary.path()), std::set<std::string>{"qubrelo"});
}

#ifndef _WIN32
TEST(ReplaceFile, SymbolicLinkStaysAndItsFileIsReplaced) {
    const TemporaryDirectory temporary;
    const fs::path real = temporary.path() / "dotfiles" / "qubrelo.conf";
    fs::create_directory(real.parent_path());
    WriteFile(real, "dir=/old\n");
    const fs::path link = temporary.path() / "qubrelo.conf";
    fs::create_symlink(real, link);
    FileError error;
    ASSERT_TRUE(ReplaceFileContent(link, Bytes("dir=/new\n"), error)) << error.message;
    // The link is checked with symlink_status, which does not follow it, so a link turned into a
    // plain file would fail here.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(ReadFile(real), "dir=/new\n");
}

TEST(ReplaceFile, ReadOnlyFolderFailsAndKeepsTheOldFile) {
    const TemporaryDirectory temporary;
    const fs::path folder = temporary.path() / "settings";
    fs::create_directory(folder);
    const fs::path file = folder / "qubrelo.conf";
    WriteFile(file, "dir=/old\n");
    // Read and execute without write, so no new entry can be created in the folder.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // If the folder is still writable, the mode cannot make the call fail, so its mode is restored
    // and the test is skipped.
    if (::access(folder.c_str(), W_OK) == 0) {
        fs::permissions(folder, fs::perms::owner_all);
        GTEST_SKIP() << "the folder's mode binds no one here (running as root)";
    }
    FileError error;
    EXPECT_FALSE(ReplaceFileContent(file, Bytes("dir=/new\n"), error));
    // Write permission is restored right after the call so that the temporary directory can remove
    // the file inside, whatever the checks below find.
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(error.number, EACCES) << error.message;
    EXPECT_EQ(ReadFile(file), "dir=/old\n");
    EXPECT_EQ(Entries(folder), std::set<std::string>{"qubrelo.conf"});
}
#endif

}  // namespace
}  // namespace qubrelo::files
