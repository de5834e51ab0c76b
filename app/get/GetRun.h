#pragma once

// Running qubrelo-get: the links gathered from the command line and input files, worked on by up
// to `jobs` threads, reported on standard output and standard error as they end.

#include <istream>
#include <string>
#include <variant>
#include <vector>

#include "app/core/AppConfig.h"
#include "app/get/GetOptions.h"

namespace qubrelo::get {

// The links in command-line order; an input file's blank lines and lines starting with "#" are
// skipped, and white space around a line is dropped. standardInput serves "-".
std::variant<std::vector<std::string>, UsageError> CollectLinks(const GetOptions& options,
                                                                std::istream& standardInput);

// The window's configuration for this run: the command line's values first, then the window's
// settings file, then the built-in values. A settings file that cannot be read or holds a bad
// value is a usage error naming the file and the key.
std::variant<AppConfig, UsageError> RunConfig(const GetOptions& options);

// Works on every link and prints what happened. Returns the exit status: 0 when every link
// succeeded, 1 when any failed, 128 + the signal's number after SIGINT, SIGTERM or SIGHUP, which
// stop the running transfers (their partial files are removed) and start no other link.
int RunLinks(const GetOptions& options, const AppConfig& config,
             const std::vector<std::string>& links);

}  // namespace qubrelo::get
