#pragma once

// Writing a file so that its name shows either nothing or the whole, durable content.
//
// The bytes go to an unnamed file (O_TMPFILE) in the target directory, linked to its name only
// when complete: a kill leaves nothing. Where the file system refuses unnamed files (FUSE,
// network shares), they go to a hidden partial file ".<name>.qubrelo-part-XXXXXX"
// (PartialFileName.h) held under an advisory lock while it is written.
//
// A writer killed half-way leaves that partial file; a later writer in the same directory
// removes it. It removes a file only when all of these hold, so that nothing it did not write
// goes, even as root in a shared folder (mode 1777):
//   - the name is one this tool makes for a save name (IsPartialFileName: tag, random suffix,
//     and a save name before them), never another program's or the user's ".x.part-draft";
//   - the file is a regular file of the running user (st_uid == geteuid());
//   - it has exactly one link: a hard link's other name may be anyone's file;
//   - its writer's lock can be taken (the writer is gone); a file still locked is kept.
// The checks are made on the opened file (O_NOFOLLOW, fstat), and the name is checked once more
// to still hold that very file (device and inode) just before the unlink. In a sticky folder no
// other user can move a name of ours, so that name cannot be swapped for someone else's file.
//
// The content is flushed to the disk once before it gets any name; a name found taken costs no
// second flush, only new content does.
//
// A new file gets 0666 minus the umask, as a file made by cp does. Data is handed to the disk
// while it is written, so the flush before the name appears is short.
//
//   files::FileError error;
//   auto file = files::AtomicFile::Create(directory, "song.MP3", error);
//   if (!file || !file->Write(bytes, error)) return Fail(error);
//   for (int n = 1;; ++n) {
//       const auto placed = file->PlaceNoReplace(NameFor(n), error);
//       if (placed == files::Placement::Placed) break;
//       if (placed == files::Placement::Failed) return Fail(error);
//   }  // Taken: that name exists; try the next one

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qubrelo::files {

// Closes the descriptor it owns.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; false when the close reported an error (a late write error shows here).
    bool Close();

  private:
    int fd_ = -1;
};

// What went wrong: the system's error number and a message naming the operation, the path and
// the system's reason ("cannot write /a/b: No space left on device").
struct FileError {
    int number = 0;
    std::string message;
    explicit operator bool() const { return number != 0 || !message.empty(); }
};

enum class Placement {
    Placed,  // the file now has the name
    Taken,   // the name exists; nothing changed
    Failed,  // see the error; nothing changed
};

class AtomicFile {
  public:
    // A new empty file for `directory`, not yet under any name. nameHint (a file name without a
    // directory) names the partial file, if one is needed; only a save name (IsSaveNameHint)
    // lets a later cleanup recognise it. Removes dead partial files there first.
    static std::optional<AtomicFile> Create(const std::filesystem::path& directory,
                                            std::string_view nameHint, FileError& error);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // Removes the content unless it has been placed under its name.
    ~AtomicFile();

    bool Write(std::span<const std::uint8_t> bytes, FileError& error);
    // Empties the file, to write it again from the start.
    bool Truncate(FileError& error);
    // Sets the permissions the file will have (instead of 0666 minus the umask).
    bool SetMode(mode_t mode, FileError& error);
    std::uint64_t size() const { return size_; }
    // True when the content lives in a named partial file (the file system refused O_TMPFILE).
    bool named() const { return !partialPath_.empty(); }

    // Flushes the content to the disk (unless flushed since its last change, as after a Taken)
    // and gives it `name` unless something has that name. On file systems without a no-replace
    // rename or hard links the name is reserved with an exclusive create first and the content
    // renamed over the reservation.
    Placement PlaceNoReplace(const std::filesystem::path& name, FileError& error);
    // Flushes the content to the disk and gives it `name`, replacing what has that name.
    bool PlaceReplacing(const std::filesystem::path& name, FileError& error);

  private:
    AtomicFile(FileDescriptor fd, std::filesystem::path directory, std::string hint,
               std::filesystem::path partialPath);
    bool Flush(FileError& error);
    // Ends the background flushes; false, with the error, when one of them failed.
    bool EndBackgroundFlush(FileError& error);
    void Discard();

    class BackgroundFlush;

    FileDescriptor fd_;
    std::filesystem::path directory_;
    std::string hint_;
    std::filesystem::path partialPath_;  // empty for an unnamed file
    std::uint64_t size_ = 0;
    std::uint64_t handedToDisk_ = 0;  // bytes whose write-back has been started
    bool placed_ = false;
    bool flushed_ = false;                      // nothing changed since the last successful flush
    std::unique_ptr<BackgroundFlush> flusher_;  // once the file is large
};

// Removes the partial files of dead writers of this tool in directory, as described at the
// top: this tool's name, this user's file, one link, lock free. Returns how many.
int RemoveDeadPartialFiles(const std::filesystem::path& directory);

// Test seam, per thread: while one lives, the named calls fail on this thread as FUSE exFAT
// makes them fail (O_TMPFILE: EOPNOTSUPP, renameat2 no-replace: EINVAL, link: EPERM).
enum FileFault : unsigned {
    kFaultTmpFile = 1u << 0,
    kFaultRenameNoReplace = 1u << 1,
    kFaultLink = 1u << 2,
    // Not an exFAT fault: the flushes a large file gets while it is written fail with EIO, as on
    // a failing disk (the last flush, before the name, succeeds).
    kFaultBackgroundFlush = 1u << 3,
    // The flush before the name fails with EIO, as on a failing disk.
    kFaultFlush = 1u << 4,
};
class ScopedFileFault {
  public:
    explicit ScopedFileFault(unsigned faults);
    ~ScopedFileFault();
    ScopedFileFault(const ScopedFileFault&) = delete;
    ScopedFileFault& operator=(const ScopedFileFault&) = delete;

  private:
    unsigned previous_;
};

}  // namespace qubrelo::files
