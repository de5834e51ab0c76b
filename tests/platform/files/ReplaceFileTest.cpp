// Replacing a small file whole: the new content or the old, its permissions, a new file's
// folders, and nothing left beside it when a step fails.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "platform/files/AtomicFile.h"
#include "platform/files/ReplaceFile.h"
#include "tests/platform/files/TestFiles.h"
#include "tests/platform/files/WriterChecks.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qubrelo::files {
namespace {

namespace fs = std::filesystem;
using testing::Entries;
using testing::Outcome;
using testing::PathOf;
using testing::ReadFile;
using testing::TemporaryDirectory;
using testing::WriteFile;

std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A replacement that succeeds: the content reaches the file meant, its folder holds nothing
// else, and its permissions are as expected.
struct Replaced {
    const char* name;
    // Sets the scene in the temporary folder; gives the path to replace.
    std::function<fs::path(const fs::path&)> scene;
    const char* holder;                 // the file that holds the content then, in the folder
    std::set<std::string> holderNames;  // what the holder's folder holds then
    bool ownerOnly;                     // a new file, readable and writable by its owner alone
    bool keepsMode;                     // the mode the holder had before
    bool linkStays;                     // the path replaced is still a symbolic link
};

fs::path NewFile(const fs::path& temporary) {
    return temporary / PathOf("配置") / "qubrelo" / "qubrelo.conf";
}

fs::path ExistingFile(const fs::path& temporary) {
    fs::path file = temporary / "qubrelo.conf";
    WriteFile(file, "dir=/old\nproxy=http://p.example\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    return file;
}

const Replaced kReplaced[] = {
    {"a new file gets its folders and a mode for its owner alone",
     NewFile,
     "配置/qubrelo/qubrelo.conf",
     {"qubrelo.conf"},
     true,
     false,
     false},
    {"an existing file keeps its mode and gets the new content",
     ExistingFile,
     "qubrelo.conf",
     {"qubrelo.conf"},
     false,
     true,
     false},
#ifndef _WIN32
    {"a symbolic link stays and its file is replaced",
     [](const fs::path& temporary) {
         const fs::path real = temporary / "dotfiles" / "qubrelo.conf";
         fs::create_directory(real.parent_path());
         WriteFile(real, "dir=/old\n");
         fs::path link = temporary / "qubrelo.conf";
         fs::create_symlink(real, link);
         return link;
     },
     "dotfiles/qubrelo.conf",
     {"qubrelo.conf"},
     false,
     false,
     true},
#endif
};

TEST(ReplaceFile, ContentReachesTheFileWhole) {
    for (const Replaced& c : kReplaced) {
        SCOPED_TRACE(c.name);
        const TemporaryDirectory temporary;
        const fs::path target = c.scene(temporary.path());
        const fs::path holder = temporary.path() / PathOf(c.holder);
        const fs::perms before = fs::status(holder).permissions();
        ASSERT_EQ(Outcome(ReplaceFileContent(target, Bytes("dir=/new\n"))), "ok");
        EXPECT_EQ(ReadFile(holder), "dir=/new\n");
        EXPECT_EQ(Entries(holder.parent_path()), c.holderNames);
        if (c.keepsMode) {
            EXPECT_EQ(fs::status(holder).permissions(), before);
        }
#ifndef _WIN32
        if (c.ownerOnly) {
            EXPECT_EQ(fs::status(holder).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write);
        }
#endif
        if (c.linkStays) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
        }
    }
}

// A replacement that fails: a clear error, the old content where it was and nothing new beside
// it.
struct Refused {
    const char* name;
    // Sets the scene in the temporary folder; gives the path to replace.
    std::function<fs::path(const fs::path&)> scene;
    unsigned faults;
    int number;                   // the error's number; 0: any
    const char* named;            // a part of the message: the path, or the step that failed
    const char* kept;             // a file that keeps its content, in the folder
    const char* keptText;         // that content
    std::set<std::string> names;  // what the folder holds then
};

const Refused kRefused[] = {
    {"a failing flush",
     ExistingFile,
     kFaultFlush,
     EIO,
     "cannot write",
     "qubrelo.conf",
     "dir=/old\nproxy=http://p.example\n",
     {"qubrelo.conf"}},
    {"a folder where the file should be",
     [](const fs::path& temporary) {
         fs::path file = temporary / "qubrelo.conf";
         fs::create_directory(file);
         WriteFile(file / "inside", "kept");
         return file;
     },
     0,
     EISDIR,
     "qubrelo.conf",
     "qubrelo.conf/inside",
     "kept",
     {"qubrelo.conf"}},
    {"a file where its folder should be",
     [](const fs::path& temporary) {
         WriteFile(temporary / "qubrelo", "not a folder");
         return temporary / "qubrelo" / "qubrelo.conf";
     },
     0,
     0,
     "qubrelo",
     "qubrelo",
     "not a folder",
     {"qubrelo"}},
};

TEST(ReplaceFile, FailureLeavesTheOldFileAndNoPartialFile) {
    for (const Refused& c : kRefused) {
        SCOPED_TRACE(c.name);
        const TemporaryDirectory temporary;
        const fs::path target = c.scene(temporary.path());
        const auto replaced = [&] {
            const ScopedFileFault faults(c.faults);
            return ReplaceFileContent(target, Bytes("dir=/new\n"));
        }();
        ASSERT_FALSE(replaced.ok());
        if (c.number != 0) {
            EXPECT_EQ(replaced.error().number, c.number) << replaced.error().message;
        } else {
            EXPECT_NE(replaced.error().number, 0) << replaced.error().message;
        }
        EXPECT_NE(replaced.error().message.find(c.named), std::string::npos)
            << replaced.error().message;
        EXPECT_EQ(ReadFile(temporary.path() / PathOf(c.kept)), c.keptText);
        EXPECT_EQ(Entries(temporary.path()), c.names);
    }
}

#ifndef _WIN32
TEST(ReplaceFile, ReadOnlyFolderFailsAndKeepsTheOldFile) {
    const TemporaryDirectory temporary;
    const fs::path folder = temporary.path() / "settings";
    fs::create_directory(folder);
    const fs::path file = folder / "qubrelo.conf";
    WriteFile(file, "dir=/old\n");
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(folder.c_str(), W_OK) == 0) {
        fs::permissions(folder, fs::perms::owner_all);
        GTEST_SKIP() << "the folder's mode binds no one here (running as root)";
    }
    const auto replaced = ReplaceFileContent(file, Bytes("dir=/new\n"));
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error().number, EACCES) << replaced.error().message;
    EXPECT_EQ(ReadFile(file), "dir=/old\n");
    EXPECT_EQ(Entries(folder), std::set<std::string>{"qubrelo.conf"});
}
#endif

}  // namespace
}  // namespace qubrelo::files
