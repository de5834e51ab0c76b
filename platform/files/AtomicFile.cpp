// The writer's policy, on both systems (AtomicFile.h): when a file is flushed and what that
// costs, the checks before it is placed, and the rules by which a dead writer's partial file is
// removed. Each system's calls stand behind detail/SystemFile.h.

#include "platform/files/AtomicFile.h"

#include <cerrno>
#include <utility>

#include "platform/files/PartialFileName.h"
#include "platform/files/detail/SystemFile.h"
#include "platform/files/detail/WriteSupport.h"

namespace qubrelo::files {
namespace {

using detail::Injected;
using detail::kFlushStep;

// Write-back of the bytes written so far is started every this many bytes, so the flush before
// the name appears has little left to do.
constexpr std::uint64_t kWriteBackStep = 8 * 1024 * 1024;

// Random partial names tried before giving up: a clash is already unlikely once.
constexpr int kPartialNameAttempts = 100;

// What a dead partial file of ours looks like: a plain file of this user with no other name (a
// hard link's other name may be anyone's file).
bool Removable(const std::optional<detail::FileFacts>& facts) {
    return facts && facts->regular && facts->ours && facts->links == 1;
}

}  // namespace

int RemoveDeadPartialFiles(const std::filesystem::path& directory) {
    const auto listing = detail::FolderListing::Open(directory.empty() ? "." : directory);
    if (!listing) return 0;
    int removed = 0;
    while (const std::optional<std::string> name = listing->Next()) {
        // Only a name this tool makes for a save name, never another program's.
        if (!IsPartialFileName(*name)) continue;
        // A look before opening: another user's file, a folder, a device or a pipe is not even
        // opened.
        if (!Removable(listing->Look())) continue;
        const auto found = listing->OpenFound();
        if (!found || !Removable(found->Facts())) continue;
        // A live writer holds its lock until it has placed or removed its file.
        if (!found->TryLock()) continue;
        // Once more under the lock, just before the removal: a link made meanwhile keeps the
        // file, and the name must still hold the file checked, not one put in its place.
        if (!Removable(found->Facts()) || !found->StillNamed()) continue;
        if (found->Remove()) ++removed;
    }
    return removed;
}

struct AtomicFile::State {
    explicit State(std::unique_ptr<detail::SystemFile> opened) : file(std::move(opened)) {}

    // Ends the background flushes, with the error of one that failed.
    Result<void, FileError> EndBackgroundFlush() {
        if (!flusher) return {};
        const int code = flusher->End();
        flusher.reset();
        if (code != 0) return file->ErrorOf("cannot write", code);
        return {};
    }

    Result<void, FileError> Flush() {
        if (flushed) return {};
        if (auto ended = EndBackgroundFlush(); !ended.ok()) return std::move(ended).error();
        const int code = Injected(kFaultFlush) ? detail::DiskFailure() : file->FlushAll();
        if (code != 0) return file->ErrorOf("cannot write", code);
        flushed = true;
        return {};
    }

    // Counts bytes written and hands them to the disk as the file grows: write-back started
    // every kWriteBackStep, a flush in the background every kFlushStep.
    void Written(std::uint64_t count) {
        const std::uint64_t before = size;
        size += count;
        if (size / kFlushStep != before / kFlushStep) {
            if (!flusher) {
                // The seam is read here, on the thread that writes the file.
                flusher = std::make_unique<detail::BackgroundFlush>(
                    [system = file.get(), failing = Injected(kFaultBackgroundFlush)] {
                        return failing ? detail::DiskFailure() : system->FlushData();
                    });
            }
            flusher->Written(size);
        }
    }

    // The checks before a name is given; then the flush, which a placed name must follow.
    Result<void, FileError> ReadyToPlace() {
        if (placed) return FileError{EINVAL, "file already placed"};
        return Flush();
    }

    std::unique_ptr<detail::SystemFile> file;
    std::uint64_t size = 0;
    std::uint64_t handedToDisk = 0;  // bytes whose write-back has been started
    bool placed = false;
    bool flushed = false;  // nothing changed since the last successful flush
    // Once the file is large; declared after file, whose handle its thread uses, so it ends
    // first.
    std::unique_ptr<detail::BackgroundFlush> flusher;
};

Result<AtomicFile, FileError> AtomicFile::Create(const std::filesystem::path& directory,
                                                 std::string_view nameHint) {
    const std::filesystem::path folder = directory.empty() ? "." : directory;
    RemoveDeadPartialFiles(folder);

    auto unnamed = detail::OpenUnnamed(folder, nameHint);
    if (!unnamed.ok()) return std::move(unnamed).error();
    if (*unnamed) return AtomicFile(std::make_unique<State>(std::move(*unnamed)));

    for (int attempt = 0; attempt < kPartialNameAttempts; ++attempt) {
        auto created =
            detail::CreatePartial(folder, detail::RandomPartialFileName(nameHint), nameHint);
        if (!created.ok()) return std::move(created).error();
        if (*created) return AtomicFile(std::make_unique<State>(std::move(*created)));
    }
    return FileError{EEXIST, "no free partial file name in " + detail::Shown(folder)};
}

AtomicFile::AtomicFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept = default;

AtomicFile::~AtomicFile() {
    if (!state_) return;
    // The content goes: a flush's failure no longer matters.
    static_cast<void>(state_->EndBackgroundFlush());
    if (!state_->placed) state_->file->Discard();
}

Result<AtomicFile::State*, FileError> AtomicFile::Usable() {
    if (!state_) return FileError{EINVAL, "file moved away"};
    return state_.get();
}

std::uint64_t AtomicFile::size() const { return state_ ? state_->size : 0; }

bool AtomicFile::named() const { return state_ && !state_->placed && state_->file->named(); }

Result<void, FileError> AtomicFile::Write(std::span<const std::uint8_t> bytes) {
    const auto usable = Usable();
    if (!usable.ok()) return usable.error();
    State& s = **usable;
    s.flushed = s.flushed && bytes.empty();
    while (!bytes.empty()) {
        const auto written = s.file->WriteSome(bytes);
        if (!written.ok()) return written.error();
        bytes = bytes.subspan(*written);
        s.Written(*written);
    }
    if (s.size - s.handedToDisk >= kWriteBackStep) {
        s.file->StartWriteBack(s.handedToDisk, s.size - s.handedToDisk);
        s.handedToDisk = s.size;
    }
    return {};
}

Result<void, FileError> AtomicFile::Truncate() {
    const auto usable = Usable();
    if (!usable.ok()) return usable.error();
    State& s = **usable;
    s.flushed = false;
    if (auto ended = s.EndBackgroundFlush(); !ended.ok()) return ended;
    if (auto emptied = s.file->Empty(); !emptied.ok()) return emptied;
    s.size = 0;
    s.handedToDisk = 0;
    return {};
}

Result<void, FileError> AtomicFile::SetMode(std::filesystem::perms mode) {
    const auto usable = Usable();
    if (!usable.ok()) return usable.error();
    State& s = **usable;
    s.flushed = false;
    return s.file->SetMode(mode);
}

Result<Placement, FileError> AtomicFile::PlaceNoReplace(const std::filesystem::path& name) {
    const auto usable = Usable();
    if (!usable.ok()) return usable.error();
    State& s = **usable;
    if (auto ready = s.ReadyToPlace(); !ready.ok()) return std::move(ready).error();
    auto placed = s.file->PlaceNoReplace(name);
    if (placed.ok() && *placed == Placement::Placed) s.placed = true;
    return placed;
}

Result<void, FileError> AtomicFile::PlaceReplacing(const std::filesystem::path& name) {
    const auto usable = Usable();
    if (!usable.ok()) return usable.error();
    State& s = **usable;
    if (auto ready = s.ReadyToPlace(); !ready.ok()) return ready;
    auto placed = s.file->PlaceReplacing(name);
    if (placed.ok()) s.placed = true;
    return placed;  // on an error the destructor removes the partial file
}

}  // namespace qubrelo::files
