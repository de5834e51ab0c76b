#pragma once

// What the settings file's place and privacy need from the system (posix/ and win32/).

#include <filesystem>
#include <optional>
#include <string>

namespace qubrelo::options::detail {

// The folder the settings folder "qubrelo" goes in.
std::filesystem::path ConfigurationHome();

// For a file its group or other users may read: the command that makes it private. Nothing for a
// private file, one that is missing or cannot be read.
std::optional<std::string> MakePrivateCommand(const std::filesystem::path& path);

}  // namespace qubrelo::options::detail
