#pragma once

// The command line of qubrelo-get: what to do, with which links, and how to report it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/get/SaveTemplate.h"
#include "app/options/Language.h"
#include "text/Result.h"

namespace qubrelo::get {

// Which file a save takes; Best is 128, else 64, else 32.
enum class Choice { Best, Kbps32, Kbps64, Kbps128, Source };

inline constexpr int kDefaultJobs = 4;
inline constexpr int kMaxJobs = 16;

// How often a lookup or a save that failed on the way is tried again.
inline constexpr int kDefaultRetries = 3;
inline constexpr int kMaxRetries = 20;
// --timeout's bounds, in seconds.
inline constexpr int kMaxTimeoutSeconds = 3600;

// Where a link comes from, in command-line order: the argument itself, or a file ("-" standard
// input) read one link a line.
struct LinkSource {
    bool isFile = false;
    std::string text;  // the link, or the file's path
};

struct GetOptions {
    bool list = false;
    Choice choice = Choice::Best;
    std::filesystem::path directory;  // empty: the current directory
    std::vector<LinkSource> sources;
    SaveTemplate output;     // the saved files' names
    bool noClobber = false;  // a link whose name is taken is skipped, not numbered
    int jobs = kDefaultJobs;
    bool json = false;
    bool quiet = false;
    // The window's overrides for this run (UTF-8, checked as the window checks them), before the
    // settings file and the built-in values; empty when not given.
    std::string siteDomain;
    std::string apiHost;
    std::string staticHost;
    std::string proxy;  // normalised
    // Waits before a failed lookup is tried again; returns false to give up (a stop). Empty:
    // sleeps, ending early when the link's stop flag is set. Not set by the command line:
    // tests record the waits instead of sleeping them.
    std::function<bool(std::chrono::milliseconds)> lookupRetryWait;
    // The same for a save that failed on the way (http::DownloadOptions::retryWait).
    std::function<bool(std::chrono::milliseconds)> saveRetryWait;
    // The archive of what earlier runs saved (Archive.h); empty: the settings file's, if any.
    std::filesystem::path archive;
    bool noArchive = false;  // no archive this run, not even the settings file's
    // Body bytes a second the whole run receives, its saves together; 0: no cap.
    std::uint64_t limitRate = 0;
    int retries = kDefaultRetries;  // for lookups and saves alike
    // How long a lookup may go unanswered and a save may get less than 1 KiB before it fails
    // with a time-out; none: the configuration's bounds (AppConfig::bounds).
    std::optional<std::chrono::seconds> timeout;
};

enum class Request { Run, Help, Version };

struct ParsedCommandLine {
    Request request = Request::Run;
    GetOptions options;
};

// A usage error: what is wrong, in Chinese, one line.
struct UsageError {
    std::string message;
};

// args without the program's name. "--name=value", "-jN" and "--" are understood; a "-" alone
// is a link ("-i -" reads standard input).
Result<ParsedCommandLine, UsageError> ParseCommandLine(const std::vector<std::string>& args);

// In Chinese, or in English for a user whose language is English.
std::string HelpText(options::Language language);
std::string VersionText();

}  // namespace qubrelo::get
