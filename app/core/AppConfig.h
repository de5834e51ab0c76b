#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "app/options/RunOptions.h"
#include "platform/http/HttpDownload.h"
#include "text/Text.h"

namespace qubrelo {

// How long and how much each kind of transfer may take, whatever the server does; tests
// shorten them.
struct TransferBounds {
    std::chrono::milliseconds lookupDeadline{30000};
    std::uint64_t lookupMaxBytes = 1024 * 1024;  // a longer reply is a failed lookup
    std::chrono::milliseconds updateDeadline{30000};
    std::uint64_t updateMaxBytes = 64 * 1024;  // the notice's first bytes are read, no more
    http::LowSpeedLimit saveLowSpeed;          // 1 KiB in 60 s
};

// The values the window works with, as one value so tests can point the window at a local server.
// Hosts are a host name or address with an optional ":port"; every value is code-page-936 text.
struct AppConfig {
    Text siteDomain;     // counted in pasted links
    Text apiHost;        // the sound-information service
    Text staticHost;     // the audio files
    Text updateHost;     // the update notice
    Text contactNumber;  // shown in the about box
    TransferBounds bounds;
    Text saveDirectory = {};  // where saves go; empty: the current directory at each save
    Text proxy = {};  // a proxy URL for every transfer; empty: libcurl's proxy variables decide
    // The settings file a save folder chosen in the window is written to (UTF-8); empty: the
    // choice holds for this run alone.
    std::string settingsFile = {};
    // saveDirectory came from the command line: a folder chosen in the window is written to the
    // settings file but waits for a run without --dir.
    bool saveDirectoryFromCommandLine = false;
};

// The values set at configure time (QUBRELO_SITE_DOMAIN and the others).
AppConfig BuiltInConfig();

// The built-in values with what this run's command line and settings file changed.
AppConfig ConfigForRun(const options::RunOptions& run);

// The window's start on either system: the command line and the settings file at settingsPath
// read into the window's values, or what to print and the exit code where the run stops
// (--help, --version, a refused value).
std::variant<AppConfig, options::Exit> WindowConfigForStart(
    const std::vector<std::string>& arguments, const std::filesystem::path& settingsPath);

}  // namespace qubrelo
