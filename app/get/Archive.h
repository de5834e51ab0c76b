#pragma once

// The archive of qubrelo-get (--archive FILE): a text file of the sounds saved already, each by
// its id and the bitrate saved, which a run skips and adds its own saves to. Runs that share one
// archive at once save each entry once between them: a save takes its name only under the
// archive's lock, after reading what other runs added meanwhile.
//
// The file is plain text a person may read and edit, one entry a line:
//
//     # saved by hand
//     4242 128
//     4242 64
//     a%20b%23c source
//
// An entry is the sound's id, then spaces or tabs, then the bitrate: 32, 64, 128 or source. In
// the id, the bytes that could not stand in a line as themselves are written %XX (two hex
// digits): '%', '#', the space, control characters (C1 ones too), DEL, U+FEFF (which would be
// read as a byte-order mark at the start) and bytes that are not part of UTF-8 text; everything
// else, other languages' letters included, is itself, so ordinary ids read as they are. Blank lines
// and lines whose first character past any spaces is '#' are skipped; a line may end in CR LF; a
// UTF-8 byte-order mark at the start is skipped. Any other line is reported with its number and
// skipped. Each entry is added as one whole line in one write; a last line without its line break
// (a torn write, an editor) is reported and ignored, never removed: the next entry added starts on
// a line of its own.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "app/core/SoundRecord.h"
#include "app/get/GetOptions.h"
#include "platform/files/AppendFile.h"
#include "text/Result.h"

namespace qubrelo::get {

struct ArchiveEntry {
    std::string id;  // bytes, as the link gave them
    Slot slot = Slot::Kbps128;
    bool operator==(const ArchiveEntry&) const = default;
};

// An entry's line, without its line break.
std::string ArchiveLine(const ArchiveEntry& entry);

// What one line (without its line break) holds.
struct ArchiveLineRead {
    enum class Kind { Entry, Nothing, Bad };  // Nothing: blank, or a comment
    Kind kind = Kind::Nothing;
    ArchiveEntry entry;
};
ArchiveLineRead ReadArchiveLine(std::string_view line);

// The archive a run uses: --archive's, else the settings file's archive=; none with --no-archive
// (which turns off --archive too) and for --list. A settings file that cannot be read is a usage
// error, as RunConfig says.
Result<std::filesystem::path, UsageError> ArchivePathFor(const GetOptions& options);

class Archive {
  public:
    // What happened to a save offered to the archive (PlaceOnce).
    enum class Placing {
        Placed,     // the file has its name and its entry is in the archive
        Archived,   // the entry was there by then: the file was not placed
        NotPlaced,  // place() said no; the archive is as it was
        Stopped,    // the stop flag ended the wait for the lock; nothing placed
        Failed,     // the lock could not be had, or the entry not added (problem says which)
    };
    struct PlaceResult {
        Placing placing = Placing::NotPlaced;
        std::string problem;  // for Failed, in Chinese
    };

    // Opens path (made when missing), takes its lock and reads it whole. tell gets the lines
    // standard error should show now: a bad or torn line, a wait for another run's lock. A file
    // that cannot be opened, made, locked or read gives why, in Chinese, naming the file.
    static Result<std::unique_ptr<Archive>> Open(
        const std::filesystem::path& path, const std::function<void(const std::string&)>& tell);

    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Whether entry is in the archive, with what other runs added since it was last read (when
    // stop is set meanwhile, without them). Any thread.
    bool Contains(const ArchiveEntry& entry, const std::atomic<bool>* stop);

    // Under the archive's lock: reads what other runs added; when entry is there by then, says
    // Archived without calling place; else calls place (which returns whether the file took its
    // name) and, when it did, adds entry. The lock is held for the whole of it, so no other run
    // or thread places the same entry meanwhile. Waits for the lock while another run holds it,
    // ending early when stop is set.
    PlaceResult PlaceOnce(const ArchiveEntry& entry, const std::function<bool()>& place,
                          const std::atomic<bool>* stop);

    // The same id twice in one list is saved once, by its first link: links of one id take
    // their turns in input order. Enlist in input order, before the link goes to a worker.
    void Enlist(std::size_t index, std::string_view id);
    // Waits until every link of the same id enlisted before index has been withdrawn. False
    // when stop ended the wait.
    bool AwaitTurn(std::size_t index, const std::atomic<bool>* stop);
    // The link has ended; nothing happens for one not enlisted.
    void Withdraw(std::size_t index);

    // The lines for standard error found after Open (a line another run or a person added that
    // cannot be read), each ending in a line break; empty when none.
    std::string TakeWarnings();

  private:
    Archive(std::filesystem::path path, files::AppendFile file);

    // Under lock_. Waits for the file's lock; none when stop is set (problem empty) or refused.
    std::optional<files::AppendFileLock> HoldFile(std::string& problem,
                                                  const std::atomic<bool>* stop);
    // Reads what was added since the last read; false when the file cannot be read.
    bool ReadNew(const files::AppendFileLock& held, std::string& problem);
    void Warn(const std::string& line);

    const std::filesystem::path path_;
    // Where warnings go: straight to standard error while opening, then kept for TakeWarnings.
    std::function<void(const std::string&)> tell_;

    std::mutex lock_;
    // Under lock_: the file, the entries read or added (as their lines), how far the file was
    // read (the end of its last whole line), its lines so far, whether it then ended in a line
    // without its break, the warnings not yet taken.
    files::AppendFile file_;
    std::set<std::string> entries_;
    std::uint64_t readTo_ = 0;
    std::size_t lines_ = 0;
    std::size_t tornBytes_ = 0;
    std::uint64_t tornWarnedAt_ = static_cast<std::uint64_t>(-1);
    std::string warnings_;

    std::mutex turnLock_;
    std::condition_variable turnChanged_;
    std::map<std::size_t, std::string> enlisted_;  // under turnLock_: index to id
};

// A link's turn among the links of its id (Archive::AwaitTurn); withdraws the link when it goes,
// however it ends. Does nothing without an archive.
class ArchiveTurn {
  public:
    ArchiveTurn(Archive* archive, std::size_t index) : archive_(archive), index_(index) {}
    ~ArchiveTurn() {
        if (archive_ != nullptr) archive_->Withdraw(index_);
    }
    ArchiveTurn(const ArchiveTurn&) = delete;
    ArchiveTurn& operator=(const ArchiveTurn&) = delete;

    bool Await(const std::atomic<bool>* stop) {
        return archive_ == nullptr || archive_->AwaitTurn(index_, stop);
    }

  private:
    Archive* archive_;
    std::size_t index_;
};

}  // namespace qubrelo::get
