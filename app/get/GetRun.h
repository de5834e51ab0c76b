#pragma once

// Running qubrelo-get: the links of the command line and its input files, read as they come and
// worked on by up to `jobs` threads, reported on standard output and standard error as they end.

#include <string>
#include <variant>

#include "app/core/AppConfig.h"
#include "app/get/Archive.h"
#include "app/get/GetOptions.h"
#include "app/get/LinkInput.h"
#include "platform/console/Console.h"

namespace qubrelo::get {

// The exit status of a run whose standard output failed: a pipe's reader went away, a full
// device, a closed stream.
inline constexpr int kOutputFailedStatus = 3;

// The line standard error gets, once, when a write to standard output failed.
std::string OutputFailureLine(const console::WriteResult& failed);

// The window's configuration for this run: the command line's values first, then the window's
// settings file, then the built-in values; --timeout bounds its lookups and saves. A settings
// file that cannot be read or holds a bad value is a usage error naming the file and the key.
Result<AppConfig, UsageError> RunConfig(const GetOptions& options);

// Works on every link of input as it is read and prints what happened: on standard error as
// each link ends, on standard output in input order. Holds only a bounded number of links read
// ahead, so the input may be endless. Returns the exit status: 0 when every link succeeded, 1
// when any failed, 2 when an input file could not be read to its end, kOutputFailedStatus when a
// write to standard output failed, 128 + the signal's number after SIGINT, SIGTERM or SIGHUP.
// A stop signal and a failed standard output both stop the reading and the running transfers
// (their partial files are removed; saves already placed stay) and start no other link: output
// that can no longer be written could not report them. A line then counts the links left.
// Last, unless quiet, standard error gets the run's closing summary (RunSummary.h), and with json
// standard output gets its figures as a last line, unless it failed.
// archive: the run's (Archive.h), or none; standard error gets the lines it has to tell.
int RunLinks(const GetOptions& options, const AppConfig& config, LinkInput& input,
             Archive* archive = nullptr);

}  // namespace qubrelo::get
