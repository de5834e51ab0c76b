#pragma once

// Replacing a small file, such as a settings file, whole: its name shows the old content or the
// new, never a part, whatever happens meanwhile. The new content is written beside it and
// flushed to the disk before it is renamed over the old (AtomicFile.h, on both systems).

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/files/AtomicFile.h"
#include "text/Result.h"

namespace qubrelo::files {

// Gives `file` the content `bytes`. An existing file keeps its permissions; a new one is made,
// with its missing folders, readable and writable by its owner alone (0600). A symbolic link is
// followed: the file it names is replaced and the link stays. On an error the old file is as it
// was and nothing new is left in its folder.
Result<void, FileError> ReplaceFileContent(const std::filesystem::path& file,
                                           std::span<const std::uint8_t> bytes);

}  // namespace qubrelo::files
