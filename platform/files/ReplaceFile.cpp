/*
 * Replaces a file's content by writing an AtomicFile in the target's folder and renaming it over
 * the target. A symbolic link to an existing file is resolved first, so the file it names is the
 * one replaced. An existing file's permissions are copied to the new content; a new file gets
 * owner read and write alone.
 */
#include "platform/files/ReplaceFile.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace qubrelo::files {
namespace {

// On Windows a path's narrow string is not UTF-8.
std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

FileError ErrorAt(std::string_view what, const std::filesystem::path& path,
                  const std::error_code& code) {
    // A zero code still reports a failure, as EIO.
    return {code.value() != 0 ? code.value() : EIO,
            std::string(what) + " " + Utf8(path) + ": " + code.message()};
}

}  // namespace

Result<void, FileError> ReplaceFileContent(const std::filesystem::path& file,
                                           std::span<const std::uint8_t> bytes) {
    namespace fs = std::filesystem;
    std::error_code code;
    fs::path target = file;
    // canonical is reached only when the link leads to something that exists; it resolves every
    // link on the way.
    if (fs::is_symlink(fs::symlink_status(file, code)) && fs::exists(file, code)) {
        target = fs::canonical(file, code);
        if (code) return ErrorAt("cannot follow", file, code);
    }
    const fs::file_status status = fs::status(target, code);
    const bool exists = fs::exists(status);
    if (exists && !fs::is_regular_file(status)) {
        // A folder gives is_a_directory, any other kind of non-regular file invalid_argument.
        const std::error_code notFile = std::make_error_code(
            fs::is_directory(status) ? std::errc::is_a_directory : std::errc::invalid_argument);
        return ErrorAt("cannot replace", target, notFile);
    }
    // A bare file name is written beside itself in the current directory.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!exists) {
        fs::create_directories(folder, code);
        if (code) return ErrorAt("cannot create", folder, code);
    }
    auto written = AtomicFile::Create(folder, Utf8(target.filename()));
    if (!written.ok()) return std::move(written).error();
    if (auto wrote = written->Write(bytes); !wrote.ok()) return wrote;
    const fs::perms mode =
        exists ? status.permissions() : fs::perms::owner_read | fs::perms::owner_write;
    if (auto set = written->SetMode(mode); !set.ok()) return set;
    return written->PlaceReplacing(target);
}

}  // namespace qubrelo::files
