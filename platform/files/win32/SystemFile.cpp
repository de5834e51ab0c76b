// The writer's calls on Windows (detail/SystemFile.h): a hidden partial file beside the target,
// opened so that no other handle may write, rename or delete it while it is written, flushed once,
// and renamed through that very handle to its name (SetFileInformationByHandle, FileRenameInfo),
// without replacing or replacing, as AtomicFile.h describes.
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

#include "platform/files/detail/SystemFile.h"

#include <windows.h>
// aclapi.h after windows.h
#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/win32/UniqueHandle.h"
#include "platform/files/win32/WindowsFiles.h"
#include "text/win32/WideText.h"

namespace qubrelo::files {
namespace {

using windows::Join;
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
        const UniqueHandle token(opened);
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

// The attributes of the file open as `file`, or none.
std::optional<DWORD> AttributesOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    return info.dwFileAttributes;
}

constexpr DWORD kNotPlain =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

// The writer's file on Windows: a hidden partial file, opened so that no other handle may write,
// rename or delete it.
class WindowsFile final : public detail::SystemFile {
  public:
    WindowsFile(UniqueHandle handle, std::filesystem::path shownPath, std::wstring path)
        : file_(std::move(handle)), shown_(std::move(shownPath)), partial_(std::move(path)) {}

    bool named() const override { return true; }

    Result<std::size_t, FileError> WriteSome(std::span<const std::uint8_t> bytes) override {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
            const DWORD code = GetLastError();
            return SystemError("cannot write", shown_, code != 0 ? code : ERROR_WRITE_FAULT);
        }
        return std::size_t{written};
    }

    // The system hands written data to the disk by itself; the background flushes do the rest.
    void StartWriteBack(std::uint64_t /*from*/, std::uint64_t /*length*/) override {}

    int FlushData() const override {
        return FlushFileBuffers(file_.get()) ? 0 : static_cast<int>(GetLastError());
    }

    int FlushAll() const override { return FlushData(); }

    FileError ErrorOf(std::string_view what, int code) const override {
        return SystemError(what, shown_, static_cast<DWORD>(code));
    }

    Result<void, FileError> Empty() override {
        if (!SetFilePointerEx(file_.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
            !SetEndOfFile(file_.get())) {
            return SystemError("cannot empty", shown_, GetLastError());
        }
        return {};
    }

    Result<void, FileError> SetMode(std::filesystem::perms mode) override {
        using std::filesystem::perms;
        readOnly_ =
            (mode & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none;
        return {};
    }

    Result<Placement, FileError> PlaceNoReplace(const std::filesystem::path& name) override {
        const DWORD code = Place(name, false);
        if (code == ERROR_SUCCESS) return Placement::Placed;
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Placement::Taken;
        return SystemError("cannot rename to", name, code);
    }

    Result<void, FileError> PlaceReplacing(const std::filesystem::path& name) override {
        const DWORD code = Place(name, true);
        if (code != ERROR_SUCCESS) return SystemError("cannot rename to", name, code);
        return {};
    }

    void Discard() override {
        // Deleted through its own handle, while no other can open it; should that be refused,
        // by its name once closed.
        if (file_.valid() && !MarkDeleted(file_.get())) {
            file_.Close();
            DeleteFileW(partial_.c_str());
        }
        file_.Close();
    }

  private:
    // Gives the file its name: no longer hidden, read-only if asked, then renamed through its
    // handle, which then closes. Gives ERROR_SUCCESS, or the system's error with the file hidden
    // again.
    DWORD Place(const std::filesystem::path& name, bool replace) {
        const std::optional<DWORD> before = AttributesOf(file_.get());
        if (!before) return GetLastError();
        const DWORD shownAttributes = (*before & ~DWORD{FILE_ATTRIBUTE_HIDDEN}) |
                                      (readOnly_ ? DWORD{FILE_ATTRIBUTE_READONLY} : DWORD{0});
        if (!SetAttributes(file_.get(), shownAttributes)) return GetLastError();
        if (Rename(file_.get(), SystemPath(name), replace)) {
            file_.Close();
            return ERROR_SUCCESS;
        }
        const DWORD code = GetLastError();
        SetAttributes(file_.get(), *before);
        return code;
    }

    UniqueHandle file_;            // open for writing and deleting, shared for reading only
    std::filesystem::path shown_;  // the partial file, as the caller's folder names it
    std::wstring partial_;         // the same, as SystemPath gives it
    bool readOnly_ = false;        // the placed file is to be read-only
};

// A partial file found by the cleanup, opened with no sharing at all: while any other handle has
// the file open, a live writer's above all, the open fails; and while this one is open no other
// can be. The open is the lock, and the name cannot change under it.
class WindowsFoundFile final : public detail::FoundFile {
  public:
    WindowsFoundFile(UniqueHandle file, const OwnSids& self)
        : file_(std::move(file)), self_(self) {}

    std::optional<detail::FileFacts> Facts() const override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file_.get(), &info)) return std::nullopt;
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (GetSecurityInfo(file_.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        const bool ours = owner != nullptr && self_.Holds(owner);
        LocalFree(descriptor);
        return detail::FileFacts{(info.dwFileAttributes & kNotPlain) == 0, ours,
                                 std::uint64_t{info.nNumberOfLinks}};
    }

    bool TryLock() override { return true; }

    bool StillNamed() const override { return true; }

    bool Remove() override {
        const std::optional<DWORD> attributes = AttributesOf(file_.get());
        if (!attributes) return false;
        // A writer killed while it placed its file may have left it read-only, which a delete
        // refuses.
        const bool readOnly = (*attributes & FILE_ATTRIBUTE_READONLY) != 0;
        if (readOnly &&
            !SetAttributes(file_.get(), *attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
            return false;
        }
        if (!MarkDeleted(file_.get())) {
            if (readOnly) SetAttributes(file_.get(), *attributes);
            return false;
        }
        return true;  // gone when the handle closes
    }

  private:
    UniqueHandle file_;
    const OwnSids& self_;  // the listing's, which outlives this
};

class WindowsListing final : public detail::FolderListing {
  public:
    WindowsListing(std::wstring folder, HANDLE listing, const WIN32_FIND_DATAW& first)
        : folder_(std::move(folder)), listing_(listing), found_(first) {}

    std::optional<std::string> Next() override {
        for (;;) {
            if (!pending_ && !FindNextFileW(listing_.get(), &found_)) return std::nullopt;
            pending_ = false;
            if (std::optional<std::string> name = win32::StrictUtf8FromWide(found_.cFileName)) {
                return name;
            }
        }
    }

    // The listing tells the kind of file; its owner and links are read from the open file.
    std::optional<detail::FileFacts> Look() override {
        return detail::FileFacts{(found_.dwFileAttributes & kNotPlain) == 0, true, 1};
    }

    std::unique_ptr<detail::FoundFile> OpenFound() override {
        if (!self_) self_ = OwnSids::OfThisProcess();
        if (!self_) return nullptr;
        // A link is opened as itself.
        UniqueHandle file(
            CreateFileW(Join(folder_, found_.cFileName).c_str(),
                        DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL, 0,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file.valid()) return nullptr;
        return std::make_unique<WindowsFoundFile>(std::move(file), *self_);
    }

  private:
    struct FindCloser {
        void operator()(HANDLE listing) const { FindClose(listing); }
    };
    std::wstring folder_;  // as SystemPath gives it
    std::unique_ptr<void, FindCloser> listing_;
    WIN32_FIND_DATAW found_{};
    bool pending_ = true;          // found_ holds the first entry, not yet given
    std::optional<OwnSids> self_;  // read once a file is opened
};

}  // namespace

namespace detail {

int DiskFailure() { return static_cast<int>(ERROR_IO_DEVICE); }

std::string Shown(const std::filesystem::path& folder) { return windows::Shown(folder); }

// Windows makes no unnamed files.
Result<std::unique_ptr<SystemFile>, FileError> OpenUnnamed(const std::filesystem::path& /*folder*/,
                                                           std::string_view /*nameHint*/) {
    return std::unique_ptr<SystemFile>();
}

Result<std::unique_ptr<SystemFile>, FileError> CreatePartial(const std::filesystem::path& folder,
                                                             const std::string& name,
                                                             std::string_view /*nameHint*/) {
    const std::wstring wideName = win32::WideFromUtf8(name);
    const std::wstring path = Join(SystemPath(folder), wideName);
    // Hidden, as its leading dot hides it on Linux. Shared for reading alone: no other handle may
    // write, rename or delete it while this one is open, the cleanups of other writers included,
    // and a reader must let this one do all three.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                                  nullptr));
    if (!file.valid()) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
            return std::unique_ptr<SystemFile>();
        }
        return SystemError("cannot create", folder / wideName, code);
    }
    return std::unique_ptr<SystemFile>(
        std::make_unique<WindowsFile>(std::move(file), folder / wideName, path));
}

std::unique_ptr<FolderListing> FolderListing::Open(const std::filesystem::path& folder) {
    std::wstring systemFolder = SystemPath(folder);
    WIN32_FIND_DATAW first{};
    const HANDLE listing = FindFirstFileExW(Join(systemFolder, L"*").c_str(), FindExInfoBasic,
                                            &first, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<WindowsListing>(std::move(systemFolder), listing, first);
}

}  // namespace detail
}  // namespace qubrelo::files
