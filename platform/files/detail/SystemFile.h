#pragma once

// The seam between the writer's policy, written once in AtomicFile.cpp (the flushes and their
// bookkeeping, the checks before placing, the rules for removing a dead partial file), and each
// system's calls (posix/SystemFile.cpp, win32/SystemFile.cpp): open, write, flush, place, remove,
// and what a file found in the folder is (owner, links, lock).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/files/AtomicFile.h"
#include "text/Result.h"

namespace qubrelo::files::detail {

// The file the writer writes, not yet under its name, as one system holds it.
class SystemFile {
  public:
    virtual ~SystemFile() = default;

    // True when the content lives in a named partial file.
    virtual bool named() const = 0;

    // Writes some of bytes (one at least) and gives how many.
    virtual Result<std::size_t, FileError> WriteSome(std::span<const std::uint8_t> bytes) = 0;
    // Starts handing the range to the disk, where the system offers it; waits for nothing.
    virtual void StartWriteBack(std::uint64_t from, std::uint64_t length) = 0;
    // Flushes the content to the disk, and with FlushAll what describes the file too: 0 or the
    // system's error code. FlushData is safe on another thread while the writer writes (the
    // background flush).
    virtual int FlushData() const = 0;
    virtual int FlushAll() const = 0;
    // "what <the partial file, or the folder of an unnamed one>: the system's reason for code".
    virtual FileError ErrorOf(std::string_view what, int code) const = 0;
    // Empties the file, to write it again from the start.
    virtual Result<void, FileError> Empty() = 0;
    virtual Result<void, FileError> SetMode(std::filesystem::perms mode) = 0;

    // Give the flushed content `name`, then close the file; on an error or Taken nothing
    // changed and the file stays open.
    virtual Result<Placement, FileError> PlaceNoReplace(const std::filesystem::path& name) = 0;
    virtual Result<void, FileError> PlaceReplacing(const std::filesystem::path& name) = 0;
    // Removes the content, never placed, and closes the file.
    virtual void Discard() = 0;
};

// The system's error code of a failing disk (EIO, ERROR_IO_DEVICE), which the flush faults give.
int DiskFailure();

// The folder as a message names it.
std::string Shown(const std::filesystem::path& folder);

// An unnamed file in folder (Linux's O_TMPFILE); null, with no error, where the system or the
// file system makes none.
Result<std::unique_ptr<SystemFile>, FileError> OpenUnnamed(const std::filesystem::path& folder,
                                                           std::string_view nameHint);

// A new partial file `name` in folder, held so that no cleanup takes it while it is written;
// null, with no error, when the name is taken or was lost to a cleanup (try another name).
Result<std::unique_ptr<SystemFile>, FileError> CreatePartial(const std::filesystem::path& folder,
                                                             const std::string& name,
                                                             std::string_view nameHint);

// What the cleanup of dead partial files asks of a file.
struct FileFacts {
    bool regular = false;  // a plain file: no folder, link, device or pipe
    bool ours = false;     // its owner is the running user
    std::uint64_t links = 0;
};

// A partial file found in the folder and opened for its removal.
class FoundFile {
  public:
    virtual ~FoundFile() = default;
    // What the open file is now; none when the system will not say.
    virtual std::optional<FileFacts> Facts() const = 0;
    // Takes its writer's lock: false while a live writer holds it.
    virtual bool TryLock() = 0;
    // True while the name found still holds this very file.
    virtual bool StillNamed() const = 0;
    // Removes it; true when it is gone (or goes when this closes).
    virtual bool Remove() = 0;
};

// The names in a folder, and the files they hold.
class FolderListing {
  public:
    // Null when the folder cannot be read.
    static std::unique_ptr<FolderListing> Open(const std::filesystem::path& folder);
    virtual ~FolderListing() = default;

    // The next name (UTF-8), none at the end. Names that are not UTF-8 are passed over.
    virtual std::optional<std::string> Next() = 0;
    // What the listing tells of the last name before it is opened; parts the system tells only
    // of an open file are given as passing, and are checked on the open file.
    virtual std::optional<FileFacts> Look() = 0;
    // The last name opened for its removal; null when it cannot be, or no longer holds the file
    // looked at.
    virtual std::unique_ptr<FoundFile> OpenFound() = 0;
};

}  // namespace qubrelo::files::detail
