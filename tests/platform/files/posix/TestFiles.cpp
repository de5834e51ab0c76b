/*
 * Gives the file tests their POSIX helpers over std::filesystem and system calls. They make a
 * temporary folder and remove it with its contents, read, write and list files, and hold the
 * tables of fault bits the tests loop over. Plant puts a chosen kind of entry at a path, or
 * returns the reason it cannot, which the caller uses to skip.
 */
#include "tests/platform/files/TestFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/files/AtomicFile.h"

namespace qubrelo::testing {

namespace fs = std::filesystem;

// Paths are byte strings here, so UTF-8 text and a path convert without change.
fs::path PathOf(std::string_view utf8) { return fs::path(utf8); }

std::string TextOf(const fs::path& path) { return path.string(); }

TemporaryDirectory::TemporaryDirectory() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable buffer.
    std::string pattern = (fs::temp_directory_path() / "qubrelo-files-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; any leftover is ignored.
    fs::remove_all(path_, ignored);
}

std::set<std::string> Entries(const fs::path& directory) {
    std::set<std::string> names;
    // The iterator never yields . or ..; a missing folder throws.
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened yields an empty string.
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, std::string_view content) {
    // Truncates any existing file at the path.
    std::ofstream(path, std::ios::binary) << content;
}

bool MakeDirectories(const fs::path& path) {
    std::error_code error;
    // An existing directory counts as success.
    fs::create_directories(path, error);
    return !error;
}

// remove returns false when nothing was there, which also fails the check.
void RemoveFile(const fs::path& path) { EXPECT_TRUE(fs::remove(path)) << path; }

std::uint64_t LinkCount(const fs::path& path) { return fs::hard_link_count(path); }

namespace {

using files::kFaultLink;
using files::kFaultRenameNoReplace;
using files::kFaultTmpFile;

// Each row gives a name, the fault bits in force, and a flag. In this table the flag is true
// exactly in the rows that set kFaultTmpFile.
constexpr FileSystemCase kFileSystems[] = {
    {"local (unnamed files)", 0, false},
    {"unnamed files refused", kFaultTmpFile, true},
    {"no unnamed files, no no-replace rename", kFaultTmpFile | kFaultRenameNoReplace, true},
    {"no unnamed files, no hard links", kFaultTmpFile | kFaultLink, true},
    {"FUSE exFAT: all three refused", kFaultTmpFile | kFaultRenameNoReplace | kFaultLink, true},
    {"unnamed files, no rename or links", kFaultRenameNoReplace | kFaultLink, false},
};

// Two rows: no faults, and all three faults together.
constexpr FileSystemCase kKilledWriters[] = {
    {"unnamed file", 0, false},
    {"partial file", kFaultTmpFile | kFaultRenameNoReplace | kFaultLink, true},
};

}  // namespace

// The tables are static, so the returned spans stay valid for the whole run.
std::span<const FileSystemCase> FileSystemCases() { return kFileSystems; }

std::span<const FileSystemCase> KilledWriterCases() { return kKilledWriters; }

// Returns "" on success, or the reason the entry cannot be planted here.
std::string Plant(Planted what, const fs::path& at, const fs::path& outside, ScopeExit& keep) {
    if (what == Planted::OtherUsersFile && ::geteuid() != 0) {
        return "giving a file to another user needs root";
    }
    // Makes the parent world-writable with the sticky bit, as /tmp is: anyone may create entries
    // there, but only an entry's owner or root may delete or rename it.
    EXPECT_EQ(::chmod(at.parent_path().c_str(), 01777), 0);
    switch (what) {
        case Planted::File:
        case Planted::ReadOnlyFile:
        case Planted::LockedFile:
        case Planted::OtherUsersFile:
            WriteFile(at, "planted");
            break;
        case Planted::HardLink:
            // The planted name shares its inode with the file outside the folder.
            fs::create_hard_link(outside, at);
            break;
        case Planted::Symlink:
            fs::create_symlink(outside, at);
            break;
        case Planted::Directory:
            fs::create_directory(at);
            break;
        case Planted::Fifo:
            EXPECT_EQ(::mkfifo(at.c_str(), 0666), 0);
            break;
    }
    if (what == Planted::ReadOnlyFile) {
        // Owner read only, no write bit for anyone.
        EXPECT_EQ(::chmod(at.c_str(), 0400), 0);
    }
    if (what == Planted::LockedFile) {
        const int fd = ::open(at.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        // The lambda given to keep is the only thing that closes the descriptor, so it stays open
        // after Plant returns. The flock lock lasts as long as the descriptor is open.
        keep = ScopeExit([fd] { ::close(fd); });
        EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    }
    if (what == Planted::OtherUsersFile) {
        const passwd* nobody = ::getpwnam("nobody");
        EXPECT_NE(nobody, nullptr);
        // Hands the file to nobody's user and group; this needs root, which was checked at the
        // start.
        EXPECT_TRUE(nobody && ::chown(at.c_str(), nobody->pw_uid, nobody->pw_gid) == 0);
    }
    return "";
}

}  // namespace qubrelo::testing
