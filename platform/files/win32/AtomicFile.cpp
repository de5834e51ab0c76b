// The writer on Windows: a hidden partial file beside the target, opened so that no other handle
// may write, rename or delete it while it is written, flushed once, and renamed through that
// very handle to its name (SetFileInformationByHandle, FileRenameInfo), without replacing or
// replacing, as AtomicFile.h describes.
//
// The partial file is deleted through its handle when it is given up; a killed writer leaves it
// for the next writer's cleanup, as a killed Linux writer leaves its named partial file. It is
// not opened with FILE_FLAG_DELETE_ON_CLOSE: that flag outlives the rename, would delete the
// placed file at the close, and only FileDispositionInfoEx (Windows 10 1709 and later, and not
// on every file system) can take it back.
//
// Paths go to the system as full paths ("." and ".." resolved, "/" read as "\"); one of
// kShortPathLimit units or more goes in its "\\?\" form, which MAX_PATH does not limit, so long
// paths need neither the manifest's longPathAware nor the system's LongPathsEnabled setting.

#include "platform/files/AtomicFile.h"

#include <windows.h>
// aclapi.h after windows.h
#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/PartialFileName.h"
#include "platform/files/detail/WriteSupport.h"
#include "platform/files/win32/WindowsFiles.h"
#include "text/win32/WideText.h"

namespace qubrelo::files {
namespace {

using detail::Injected;
using detail::kFlushStep;
using windows::Handle;
using windows::Join;
using windows::Shown;
using windows::SystemError;
using windows::SystemPath;

// Sets the attributes, leaving the times as they are (0 in FILE_BASIC_INFO).
bool SetAttributes(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

// Marks the file open as `file` to be deleted once its last handle closes.
bool MarkDeleted(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != FALSE;
}

// Renames the file open as `file` (with DELETE access) to target, a SystemPath.
bool Rename(HANDLE file, const std::wstring& target, bool replace) {
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes +
                                  sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, target.data(), nameBytes);
    return SetFileInformationByHandle(file, FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())) != FALSE;
}

std::vector<BYTE> TokenPart(HANDLE token, TOKEN_INFORMATION_CLASS part) {
    DWORD size = 0;
    GetTokenInformation(token, part, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, part, buffer.data(), size, &size)) return {};
    return buffer;
}

// The owners a file this process made can have: the process's user, and the owner the process
// gives new files (its user too, but the Administrators group for an elevated administrator).
class OwnSids {
  public:
    static std::optional<OwnSids> OfThisProcess() {
        HANDLE opened = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return std::nullopt;
        const Handle token(opened);
        OwnSids self;
        self.user_ = TokenPart(token.get(), TokenUser);
        self.owner_ = TokenPart(token.get(), TokenOwner);
        if (self.user_.empty() || self.owner_.empty()) return std::nullopt;
        return self;
    }

    bool Holds(PSID sid) const {
        const auto* user = reinterpret_cast<const TOKEN_USER*>(user_.data());
        const auto* owner = reinterpret_cast<const TOKEN_OWNER*>(owner_.data());
        return EqualSid(sid, user->User.Sid) || EqualSid(sid, owner->Owner);
    }

  private:
    std::vector<BYTE> user_;   // TOKEN_USER
    std::vector<BYTE> owner_;  // TOKEN_OWNER
};

// What a dead partial file of ours looks like through its handle: a plain file of this user with
// no other name.
bool Removable(HANDLE file, const OwnSids& self, DWORD& attributes) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0 ||
        info.nNumberOfLinks != 1) {
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool ours = owner != nullptr && self.Holds(owner);
    LocalFree(descriptor);
    attributes = info.dwFileAttributes;
    return ours;
}

bool OneLink(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(file, &info) && info.nNumberOfLinks == 1;
}

// Removes path when it is a dead partial file of ours.
bool RemoveIfDead(const std::wstring& path, const OwnSids& self) {
    // No sharing at all: while any other handle has the file open, a live writer's above all,
    // the open fails; and while this one is open no other can be. A link is opened as itself.
    const Handle file(CreateFileW(
        path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL, 0,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    DWORD attributes = 0;
    if (!file.valid() || !Removable(file.get(), self, attributes)) {
        return false;
    }
    // A writer killed while it placed its file may have left it read-only, which a delete
    // refuses.
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly && !SetAttributes(file.get(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        return false;
    }
    // Once more just before the delete: a link made meanwhile keeps the file.
    if (!OneLink(file.get()) || !MarkDeleted(file.get())) {
        if (readOnly) SetAttributes(file.get(), attributes);
        return false;
    }
    return true;  // gone when the handle closes
}

}  // namespace

int RemoveDeadPartialFiles(const std::filesystem::path& directory) {
    const std::wstring folder = SystemPath(directory.empty() ? "." : directory);
    WIN32_FIND_DATAW found{};
    const HANDLE first = FindFirstFileExW(Join(folder, L"*").c_str(), FindExInfoBasic, &found,
                                          FindExSearchNameMatch, nullptr, 0);
    if (first == INVALID_HANDLE_VALUE) {
        return 0;
    }
    struct FindCloser {
        void operator()(HANDLE listing) const { FindClose(listing); }
    };
    const std::unique_ptr<void, FindCloser> listing(first);
    std::optional<OwnSids> self;
    int removed = 0;
    do {
        // A look before opening: folders, links and devices are not even opened.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                       FILE_ATTRIBUTE_DEVICE)) != 0) {
            continue;
        }
        const std::optional<std::string> name = win32::StrictUtf8FromWide(found.cFileName);
        if (!name || !IsPartialFileName(*name)) {
            continue;
        }
        if (!self) self = OwnSids::OfThisProcess();
        if (self && RemoveIfDead(Join(folder, found.cFileName), *self)) {
            ++removed;
        }
    } while (FindNextFileW(listing.get(), &found));
    return removed;
}

struct AtomicFile::State {
    State(Handle handle, std::filesystem::path shownPath, std::wstring path)
        : file(std::move(handle)), shown(std::move(shownPath)), partial(std::move(path)) {}

    // Ends the background flushes; false, with the error, when one of them failed.
    bool EndBackgroundFlush(FileError& error) {
        if (!flusher) return true;
        const int code = flusher->End();
        flusher.reset();
        if (code != 0) {
            error = SystemError("cannot write", shown, static_cast<DWORD>(code));
            return false;
        }
        return true;
    }

    bool Flush(FileError& error) {
        if (flushed) return true;
        if (!EndBackgroundFlush(error)) return false;
        const bool failing = Injected(kFaultFlush);
        if (failing || !FlushFileBuffers(file.get())) {
            error = SystemError("cannot write", shown, failing ? ERROR_IO_DEVICE : GetLastError());
            return false;
        }
        flushed = true;
        return true;
    }

    // Gives the file its name: no longer hidden, read-only if asked, then renamed through its
    // handle. Gives ERROR_SUCCESS, or the system's error with the file hidden again.
    DWORD Place(const std::filesystem::path& name, bool replace) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file.get(), &info)) return GetLastError();
        const DWORD before = info.dwFileAttributes;
        const DWORD shownAttributes = (before & ~DWORD{FILE_ATTRIBUTE_HIDDEN}) |
                                      (readOnly ? DWORD{FILE_ATTRIBUTE_READONLY} : DWORD{0});
        if (!SetAttributes(file.get(), shownAttributes)) return GetLastError();
        if (Rename(file.get(), SystemPath(name), replace)) {
            placed = true;
            file.Close();
            return ERROR_SUCCESS;
        }
        const DWORD code = GetLastError();
        SetAttributes(file.get(), before);
        return code;
    }

    Handle file;                  // open for writing and deleting, shared for reading only
    std::filesystem::path shown;  // the partial file, as the caller's folder names it
    std::wstring partial;         // the same, as SystemPath gives it
    std::uint64_t size = 0;
    bool placed = false;
    bool flushed = false;   // nothing changed since the last successful flush
    bool readOnly = false;  // the placed file is to be read-only
    std::unique_ptr<detail::BackgroundFlush> flusher;  // once the file is large
};

std::optional<AtomicFile> AtomicFile::Create(const std::filesystem::path& directory,
                                             std::string_view nameHint, FileError& error) {
    const std::filesystem::path folder = directory.empty() ? "." : directory;
    RemoveDeadPartialFiles(folder);

    const std::wstring systemFolder = SystemPath(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = win32::WideFromUtf8(detail::RandomPartialFileName(nameHint));
        const std::wstring path = Join(systemFolder, name);
        // Hidden, as its leading dot hides it on Linux. Shared for reading alone: no other handle
        // may write, rename or delete it while this one is open, the cleanups of other writers
        // included, and a reader must let this one do all three.
        Handle file(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                                nullptr));
        if (!file.valid()) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
                continue;
            }
            error = SystemError("cannot create", folder / name, code);
            return std::nullopt;
        }
        return AtomicFile(std::make_unique<State>(std::move(file), folder / name, path));
    }
    error = {EEXIST, "no free partial file name in " + Shown(folder)};
    return std::nullopt;
}

AtomicFile::AtomicFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept = default;

AtomicFile::~AtomicFile() {
    if (!state_) return;
    // The content goes: a flush's failure no longer matters.
    FileError ignored;
    (void)state_->EndBackgroundFlush(ignored);
    // Deleted through its own handle, while no other can open it; should that be refused, by its
    // name once closed.
    if (!state_->placed && state_->file.valid() && !MarkDeleted(state_->file.get())) {
        state_->file.Close();
        DeleteFileW(state_->partial.c_str());
    }
    state_->file.Close();
}

bool AtomicFile::Usable(FileError& error) const {
    if (!state_) {
        error = {EINVAL, "file moved away"};
        return false;
    }
    return true;
}

std::uint64_t AtomicFile::size() const { return state_ ? state_->size : 0; }

bool AtomicFile::named() const { return state_ && !state_->placed; }

bool AtomicFile::Write(std::span<const std::uint8_t> bytes, FileError& error) {
    if (!Usable(error)) return false;
    State& s = *state_;
    s.flushed = s.flushed && bytes.empty();
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(s.file.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
            const DWORD code = GetLastError();
            error = SystemError("cannot write", s.shown, code != 0 ? code : ERROR_WRITE_FAULT);
            return false;
        }
        bytes = bytes.subspan(written);
        const std::uint64_t before = s.size;
        s.size += written;
        if (s.size / kFlushStep != before / kFlushStep) {
            if (!s.flusher) {
                // The seam is read here, on the thread that writes the file.
                s.flusher = std::make_unique<detail::BackgroundFlush>(
                    [file = s.file.get(), failing = Injected(kFaultBackgroundFlush)] {
                        if (failing) return static_cast<int>(ERROR_IO_DEVICE);
                        return FlushFileBuffers(file) ? 0 : static_cast<int>(GetLastError());
                    });
            }
            s.flusher->Written(s.size);
        }
    }
    return true;
}

bool AtomicFile::Truncate(FileError& error) {
    if (!Usable(error)) return false;
    State& s = *state_;
    s.flushed = false;
    if (!s.EndBackgroundFlush(error)) return false;
    if (!SetFilePointerEx(s.file.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(s.file.get())) {
        error = SystemError("cannot empty", s.shown, GetLastError());
        return false;
    }
    s.size = 0;
    return true;
}

bool AtomicFile::SetMode(std::filesystem::perms mode, FileError& error) {
    if (!Usable(error)) return false;
    using std::filesystem::perms;
    State& s = *state_;
    s.flushed = false;
    s.readOnly =
        (mode & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none;
    return true;
}

Placement AtomicFile::PlaceNoReplace(const std::filesystem::path& name, FileError& error) {
    if (!Usable(error)) return Placement::Failed;
    State& s = *state_;
    if (s.placed || !s.file.valid()) {
        error = {EINVAL, "file already placed"};
        return Placement::Failed;
    }
    if (!s.Flush(error)) {
        return Placement::Failed;
    }
    const DWORD code = s.Place(name, false);
    if (code == ERROR_SUCCESS) {
        return Placement::Placed;
    }
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
        return Placement::Taken;
    }
    error = SystemError("cannot rename to", name, code);
    return Placement::Failed;
}

bool AtomicFile::PlaceReplacing(const std::filesystem::path& name, FileError& error) {
    if (!Usable(error)) return false;
    State& s = *state_;
    if (s.placed || !s.file.valid()) {
        error = {EINVAL, "file already placed"};
        return false;
    }
    if (!s.Flush(error)) {
        return false;
    }
    const DWORD code = s.Place(name, true);
    if (code != ERROR_SUCCESS) {
        error = SystemError("cannot rename to", name, code);
        return false;  // the destructor removes the partial file
    }
    return true;
}

}  // namespace qubrelo::files
