#pragma once

// What the file tests stand on, made with each system's own calls (posix/TestFiles.cpp,
// win32/TestFiles.cpp): temporary folders, listing, reading and writing files (paths longer
// than MAX_PATH included on Windows), the file systems the writer meets there, and things planted
// where partial files go.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qubrelo::testing {

// A path from UTF-8 text and a path as UTF-8 text, alike on both systems: on Windows
// std::filesystem does not read a narrow string as UTF-8.
std::filesystem::path PathOf(std::string_view utf8);
std::string TextOf(const std::filesystem::path& path);

// A new empty folder in the system's temporary folder, removed with all it holds.
class TemporaryDirectory {
  public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The names in a folder, as UTF-8.
std::set<std::string> Entries(const std::filesystem::path& directory);
// A file's content; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Makes or replaces a file with content.
void WriteFile(const std::filesystem::path& path, std::string_view content);
// Makes a folder and the folders above it that are missing.
bool MakeDirectories(const std::filesystem::path& path);
// Removes a file.
void RemoveFile(const std::filesystem::path& path);
// How many names the file has.
std::uint64_t LinkCount(const std::filesystem::path& path);

// A file system the writer meets, as the fault seam makes it.
struct FileSystemCase {
    const char* name;
    unsigned faults;
    bool expectNamed;  // the content lives in a partial file while written
};
// The file systems of this system; the first is the usual local one.
std::span<const FileSystemCase> FileSystemCases();
// Those a killed writer is tried on: with and without a partial file, where the system has both.
std::span<const FileSystemCase> KilledWriterCases();

// Runs an action when it goes: keeps a file open while a case needs it.
class ScopeExit {
  public:
    ScopeExit() = default;
    explicit ScopeExit(std::function<void()> action) : action_(std::move(action)) {}
    ScopeExit(ScopeExit&& other) noexcept : action_(std::exchange(other.action_, nullptr)) {}
    ScopeExit& operator=(ScopeExit&& other) noexcept {
        if (this != &other) {
            if (action_) action_();
            action_ = std::exchange(other.action_, nullptr);
        }
        return *this;
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        if (action_) action_();
    }

  private:
    std::function<void()> action_;
};

// What a shared folder may hold under a name like a partial file's.
enum class Planted {
    File,            // a regular file of the running user, unlocked
    ReadOnlyFile,    // the same, read-only (mode 0400; the read-only attribute on Windows)
    LockedFile,      // the same, held as a live writer holds its file
    OtherUsersFile,  // a regular file of another user
    HardLink,        // a second name of a file in another folder
    Symlink,         // a symbolic link to a file in another folder
    Directory,
    Fifo,
};

// Plants `what` at `at`, `outside` being a file in another folder, after making the folder of
// `at` one that other users may write into as well where the system has such (mode 1777 on
// Linux). Gives why that cannot be done here (by this user, on this system), or "" once planted
// or failed: a step that fails is a test failure (EXPECT); keep holds what must stay open.
std::string Plant(Planted what, const std::filesystem::path& at,
                  const std::filesystem::path& outside, ScopeExit& keep);

}  // namespace qubrelo::testing
