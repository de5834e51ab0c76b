#include "app/options/detail/SystemSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace qubrelo::options::detail {

namespace {

// text as one word of a shell command: as it is when it holds nothing a shell reads specially,
// else in single quotes.
std::string ShellWord(const std::string& text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::string_view("/._-+,:=@%").find(c) != std::string_view::npos;
    });
    if (plain && !text.empty()) {
        return text;
    }
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

std::filesystem::path ConfigurationHome() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome != nullptr && configHome[0] == '/') {
        return configHome;
    }
    // Relative values are to be ignored, as the base-directory rules say.
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "") / ".config";
}

std::optional<std::string> MakePrivateCommand(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        ::access(path.c_str(), R_OK) != 0 || (status.st_mode & (S_IRGRP | S_IROTH)) == 0) {
        return std::nullopt;
    }
    return "chmod 600 " + ShellWord(path.string());
}

}  // namespace qubrelo::options::detail
