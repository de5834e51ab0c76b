#pragma once

// A small file that several processes read and add to, taking turns: opened for reading and
// appending (made when missing), with a lock that only the programs taking it heed (advisory).
// On Linux the lock is flock's; on Windows LockFileEx's on one byte far past any content, so a
// reader that takes no lock (an editor, a viewer) is never refused a read. Within one process
// the lock is one for the file's handle: the threads of a process that share an AppendFile take
// their turns with a lock of their own.
//
//   auto file = files::AppendFile::Open(path);
//   if (!file.ok()) return Fail(file.error());
//   auto held = file->TryLock();
//   for (; held.ok() && !*held; held = file->TryLock()) Wait();  // another process has it
//   if (!held.ok()) return Fail(held.error());
//   std::string added;
//   if (!file->ReadFrom(**held, known, added).ok() || !file->Append(**held, line).ok()) ...

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/AtomicFile.h"
#include "text/Result.h"

namespace qubrelo::files {

class AppendFile;

// This process's hold of an AppendFile's lock; released when it goes. Does not outlive its file.
class AppendFileLock {
  public:
    AppendFileLock(AppendFileLock&& other) noexcept;
    AppendFileLock& operator=(AppendFileLock&&) = delete;
    AppendFileLock(const AppendFileLock&) = delete;
    AppendFileLock& operator=(const AppendFileLock&) = delete;
    ~AppendFileLock();

  private:
    friend class AppendFile;
    explicit AppendFileLock(AppendFile* file) : file_(file) {}

    AppendFile* file_;  // null once moved from
};

class AppendFile {
  public:
    // Opens path for reading and appending, made with 0666 minus the umask (on Windows the
    // folder's inherited permissions) when missing. Refuses what is not a regular file.
    static Result<AppendFile, FileError> Open(const std::filesystem::path& path);

    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&&) = delete;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    // The lock, when no other process holds it; none when one does; the error when the system
    // refused the lock (a file system without locks).
    Result<std::optional<AppendFileLock>, FileError> TryLock();

    // The file's size now; no lock needed, so a reader can tell cheaply whether it grew.
    Result<std::uint64_t, FileError> Size() const;
    // Everything from offset to the end as it is now, added to bytes.
    Result<void, FileError> ReadFrom(const AppendFileLock& held, std::uint64_t offset,
                                     std::string& bytes);
    // Adds bytes at the end in one write and flushes them to the disk. A write cut short (a full
    // disk) is taken back on Linux, so the file never ends in a part of them; Windows writes a
    // small piece of a file whole or not at all.
    Result<void, FileError> Append(const AppendFileLock& held, std::string_view bytes);

  private:
    friend class AppendFileLock;
    // What the file is on each system (posix/AppendFile.cpp, win32/AppendFile.cpp); null once
    // moved from.
    struct State;
    explicit AppendFile(std::unique_ptr<State> state);
    void Unlock();

    std::unique_ptr<State> state_;
};

inline AppendFileLock::AppendFileLock(AppendFileLock&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)) {}

inline AppendFileLock::~AppendFileLock() {
    if (file_ != nullptr) file_->Unlock();
}

}  // namespace qubrelo::files
