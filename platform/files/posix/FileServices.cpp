#include "platform/files/FileServices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/files/AtomicFile.h"
#include "text/CodePage.h"

namespace qubrelo {

Text CurrentDirectory() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::current_path(error);
    if (error) {
        return {};
    }
    return Utf8ToText(path.string());
}

bool WriteBytesToFile(const Text& name, std::span<const std::uint8_t> bytes) {
    if (name.empty()) {
        return false;
    }
    const std::string target = TextToUtf8(name);
    if (target.empty() || target.back() == '/') {
        return false;
    }
    // An existing name is replaced only when it is a regular file open to writing: a file marked
    // read-only stays as it is (for root too), and the new file keeps the old one's permissions.
    // A new file gets what the process's mask allows, as a direct create would.
    mode_t mode = 0666;
    bool replacing = false;
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode) || (existing.st_mode & 0222) == 0 ||
            ::access(target.c_str(), W_OK) != 0) {
            return false;
        }
        mode = existing.st_mode & 0777;
        replacing = true;
    } else if (errno != ENOENT) {
        return false;
    }
    // Written beside the target and renamed over it whole: a failure leaves the name as it was.
    const std::filesystem::path path(target);
    auto file = files::AtomicFile::Create(path.parent_path(), path.filename().string());
    // The mask may have narrowed an existing file's permissions at the create.
    return file.ok() &&
           (!replacing || file->SetMode(static_cast<std::filesystem::perms>(mode)).ok()) &&
           file->Write(bytes).ok() && file->PlaceReplacing(path).ok();
}

}  // namespace qubrelo
