#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/options/Language.h"
#include "text/Result.h"

namespace qubrelo::options {

// What a run of the tool may change without a rebuild. Every value is UTF-8.
struct HostValues {
    std::string siteDomain;
    std::string apiHost;
    std::string staticHost;
    std::string updateHost;
};

struct RunOptions {
    HostValues hosts;
    std::string
        proxy;  // as NormalizedProxy gives it; empty: none given, so the proxy variables decide
    std::string saveDirectory;  // absolute; empty: the current directory at each save
    // The folder was given for this run: a folder chosen in the window then waits for the next.
    bool saveDirectoryFromCommandLine = false;
};

// The values one source (the command line or the settings file) sets; unset ones fall through.
struct Overrides {
    std::optional<std::string> siteDomain;
    std::optional<std::string> apiHost;
    std::optional<std::string> staticHost;
    std::optional<std::string> updateHost;
    std::optional<std::string> proxy;
    std::optional<std::string> saveDirectory;
    // qubrelo-get's archive (a file's key only; the window ignores it): absolute, UTF-8.
    std::optional<std::string> archive;
};

// The run stops before any window opens: print `out` to standard output and `err` to standard
// error, then exit with `exitCode` (0 for --help and --version, 2 for a refused value).
struct Exit {
    int exitCode = 0;
    std::string out;
    std::string err;
};

// The file's bytes, or why they cannot be had, in the system's words (its error number the code).
Result<std::string> FileBytes(const std::filesystem::path& path);

// $XDG_CONFIG_HOME/qubrelo/qubrelo.conf, with ~/.config when the variable is unset or relative;
// on Windows %APPDATA%\qubrelo\qubrelo.conf.
std::filesystem::path SettingsFilePath();

// When the settings file at path holds a proxy password and its group or other users may read it:
// the command that makes the file private ("chmod 600 PATH", the path quoted for a shell where it
// needs it). Nothing otherwise, nor for a file that is missing or cannot be read. Each program
// warns with it once per run. Always nothing on Windows, where a file under the user's profile is
// private unless made otherwise.
std::optional<std::string> PrivateSettingsCommand(const std::filesystem::path& path);

// The values of the command line (arguments[0] is the program, every argument UTF-8). Unknown
// options, positional arguments and values that fail their checks give Exit{2}; --help (in
// `language`) and --version give Exit{0}.
std::variant<Overrides, Exit> ParseCommandLine(const std::vector<std::string>& arguments,
                                               std::string_view version,
                                               Language language = UserLanguage());

// The values of an INI settings file (no group, keys as the long options without "--"; the syntax
// IniText.h reads). A file that does not exist sets nothing; one that cannot be read, is not UTF-8
// or not INI, an unknown key or a bad value gives why: one line in `language`, the help's, that
// names the file and the key, without a program's name or a line break.
Result<Overrides> ReadSettings(const std::filesystem::path& path, Language language);

// ReadSettings for the window: a refusal is Exit{2}, its line after "qubrelo: " (in Chinese
// "qubrelo："), the one prefix.
std::variant<Overrides, Exit> ReadSettingsFile(const std::filesystem::path& path,
                                               Language language = UserLanguage());

// The command line first, then the file, then the built-in values.
RunOptions Resolve(const HostValues& builtIn, const Overrides& file, const Overrides& commandLine);

// All of the above for one start: the command line, then the settings file at settingsPath.
std::variant<RunOptions, Exit> LoadRunOptions(const std::vector<std::string>& arguments,
                                              const HostValues& builtIn, std::string_view version,
                                              const std::filesystem::path& settingsPath,
                                              Language language = UserLanguage());

}  // namespace qubrelo::options
