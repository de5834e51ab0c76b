#pragma once

// Writing a file so that its name shows either nothing or the whole, durable content.
//
// On Linux the bytes go to an unnamed file (O_TMPFILE) in the target directory, linked to its
// name only when complete: a kill leaves nothing. Where the file system refuses unnamed files
// (FUSE, network shares), and always on Windows, they go to a hidden partial file
// ".<name>.qubrelo-part-XXXXXX" (PartialFileName.h) held locked while it is written: an advisory
// lock (flock) on Linux; on Windows the file's own share mode, which lets no other handle write,
// rename or delete it.
//
// A writer killed half-way leaves that partial file; a later writer in the same directory
// removes it. It removes a file only when all of these hold, so that nothing it did not write
// goes, even as root in a shared folder (mode 1777):
//   - the name is one this tool makes for a save name (IsPartialFileName: tag, random suffix,
//     and a save name before them), never another program's or the user's ".x.part-draft";
//   - the file is a regular file of the running user (Linux: st_uid == geteuid(); Windows: the
//     file's owner is the process's user or the owner the process gives new files);
//   - it has exactly one link: a hard link's other name may be anyone's file;
//   - its writer's lock can be taken (the writer is gone); a file still locked is kept (on
//     Windows, a file any other handle has open).
// The checks are made on the opened file. On Linux (O_NOFOLLOW, fstat) the name is checked once
// more to still hold that very file (device and inode) just before the unlink; in a sticky folder
// no other user can move a name of ours, so that name cannot be swapped for someone else's file.
// On Windows the file is deleted through the handle that was checked, opened with no sharing.
//
// The content is flushed to the disk once before it gets any name; a name found taken costs no
// second flush, only new content does.
//
// On Linux a new file gets 0666 minus the umask, as a file made by cp does, and data is handed to
// the disk while it is written, so the flush before the name appears is short. On Windows a new
// file gets the folder's inherited permissions and its usual attributes (not hidden).
//
// Paths are std::filesystem::path (UTF-16 on Windows, where the writer reaches paths longer than
// MAX_PATH through the "\\?\" form by itself); names and hints given as text are UTF-8.
//
//   auto file = files::AtomicFile::Create(directory, "song.MP3");
//   if (!file.ok()) return Fail(file.error());
//   if (auto written = file->Write(bytes); !written.ok()) return Fail(written.error());
//   for (int n = 1;; ++n) {
//       const auto placed = file->PlaceNoReplace(NameFor(n));
//       if (!placed.ok()) return Fail(placed.error());
//       if (*placed == files::Placement::Placed) break;
//   }  // Taken: that name exists; try the next one

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "text/Result.h"

namespace qubrelo::files {

// What went wrong: an error number of <cerrno> (on Windows the system's error mapped to the
// nearest one, so that callers tell the causes apart alike on both systems) and a message naming
// the operation, the path and the system's own reason ("cannot write /a/b: No space left on
// device").
struct FileError {
    int number = 0;
    std::string message;
};

enum class Placement {
    Placed,  // the file now has the name
    Taken,   // the name exists; nothing changed
};

class AtomicFile {
  public:
    // A new empty file for `directory`, not yet under any name. nameHint (a file name without a
    // directory) names the partial file, if one is needed; only a save name (IsSaveNameHint)
    // lets a later cleanup recognise it. Removes dead partial files there first.
    static Result<AtomicFile, FileError> Create(const std::filesystem::path& directory,
                                                std::string_view nameHint);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // Removes the content unless it has been placed under its name.
    ~AtomicFile();

    Result<void, FileError> Write(std::span<const std::uint8_t> bytes);
    // Empties the file, to write it again from the start.
    Result<void, FileError> Truncate();
    // Sets the permissions the file will have: on Linux those bits (instead of 0666 minus the
    // umask); on Windows, where only the owner's write bit means anything, no write bit at all
    // makes the placed file read-only.
    Result<void, FileError> SetMode(std::filesystem::perms mode);
    std::uint64_t size() const;
    // True when the content lives in a named partial file: always on Windows, on Linux when the
    // file system refused O_TMPFILE.
    bool named() const;

    // Flushes the content to the disk (unless flushed since its last change, as after a Taken)
    // and gives it `name` unless something has that name (an error leaves nothing changed). On
    // Linux file systems without a no-replace rename or hard links the name is reserved with an
    // exclusive create first and the content renamed over the reservation.
    Result<Placement, FileError> PlaceNoReplace(const std::filesystem::path& name);
    // Flushes the content to the disk and gives it `name`, replacing what has that name.
    Result<void, FileError> PlaceReplacing(const std::filesystem::path& name);

  private:
    // The file (each system's, detail/SystemFile.h) and what the writer knows of it; null once
    // moved from.
    struct State;
    explicit AtomicFile(std::unique_ptr<State> state);
    Result<State*, FileError> Usable();

    std::unique_ptr<State> state_;
};

// Removes the partial files of dead writers of this tool in directory, as described at the
// top: this tool's name, this user's file, one link, lock free. Returns how many.
int RemoveDeadPartialFiles(const std::filesystem::path& directory);

// Test seam, per thread: while one lives, the named calls fail on this thread. The first three
// are Linux's, failing as FUSE exFAT makes them fail (O_TMPFILE: EOPNOTSUPP, renameat2
// no-replace: EINVAL, link: EPERM); the Windows writer makes none of those calls. The flush
// faults hold on both systems.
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
    // The faults set on this thread: a thread started to do this thread's work (a run's
    // workers) takes them on, so that a test reaches the saves it makes.
    static unsigned OnThisThread();
    ScopedFileFault(const ScopedFileFault&) = delete;
    ScopedFileFault& operator=(const ScopedFileFault&) = delete;

  private:
    unsigned previous_;
};

}  // namespace qubrelo::files
