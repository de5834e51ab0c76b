#pragma once

// One link of qubrelo-get from start to end: its id, the lookup, and the list or the save. Runs
// on a worker thread; the worker's stop flag (LinkPlace::stop) ends its transfers and waits.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/core/AppConfig.h"
#include "app/get/Archive.h"
#include "app/get/GetOptions.h"
#include "app/get/RunNames.h"
#include "platform/http/ConnectionCache.h"
#include "platform/http/HttpDownload.h"
#include "platform/http/RateLimiter.h"
#include "platform/http/TestHooks.h"
#include "text/Result.h"
#include "text/Text.h"

namespace qubrelo::get {

// Why a link failed: a short reason (the JSON "error") and the line a person reads, in the
// window's words where the window has them. UTF-8.
struct LinkFailure {
    std::string reason;
    std::string message;
};

// The id of a command-line link (UTF-8): the window's link rule, or a bare id of digits. A
// link holding a zero byte is refused whole: read up to it, it could name another sound.
Result<Text, LinkFailure> CommandLinkId(std::string_view link);

// Sleeps for wait; false, as soon as it is seen, when stop is set.
bool WaitUnlessStopped(std::chrono::milliseconds wait, const std::atomic<bool>* stop);

struct LinkOutcome {
    std::string link;               // as given (UTF-8)
    std::optional<std::string> id;  // UTF-8, once known
    std::optional<LinkFailure> failure;
    bool interrupted = false;  // stopped by the stop flag, or never started
    // What the lookup found, in slot order: source, 32, 64, 128.
    std::array<bool, 4> available{};
    // No-clobber found the name taken, or the archive lists the sound: nothing was saved, and it
    // is no failure.
    bool skipped = false;
    enum class SkipReason { Exists, Archive };
    SkipReason skipReason = SkipReason::Exists;
    std::filesystem::path saved;  // a save's file; when skipped, what has its name
    std::uint64_t bytes = 0;      // the saved file's size

    bool Succeeded() const { return !failure && !interrupted; }
};

// What a running link reports while it works: the text naming it (the id during the lookup,
// the file's name during the save) and the save's progress.
struct LinkReporter {
    std::function<void(const std::string& name)> onStage;
    http::DownloadProgressCallback onProgress;
    // The save's bytes are all in; its flush and its name follow, and need no transfer.
    std::function<void()> onTransferred;
};

// Where a link stands among the run's saves: the run's names (RunNames.h) and the link's place
// in input order, enlisted there when the link has an id. Without names the link is named alone.
struct LinkPlace {
    RunNames* names = nullptr;
    std::size_t index = 0;
    // The run's archive, if any: a save it lists is skipped, one made is added to it.
    Archive* archive = nullptr;
    // The worker's stop flag: it ends the link's transfers and waits. None: the link runs to
    // its end.
    const std::atomic<bool>* stop = nullptr;
    // A test's seams for the link's transfers (platform/http/TestHooks.h); none in a run.
    const http::TestHooks* testHooks = nullptr;
};

// A lookup that failed on the way (a refused or reset connection, a time-out, a 5xx answer) is
// tried again options.retries times, after http::RetryBackOff; so is a save.
// connections: the run's cache, which the lookup and the save reuse connections from; none:
// each request connects for itself. rateLimiter: the run's cap, which the save's bytes are taken
// from; none: no cap.
LinkOutcome ProcessLink(const std::string& link, const AppConfig& config, const GetOptions& options,
                        const LinkReporter& reporter, LinkPlace place = {},
                        const std::shared_ptr<http::ConnectionCache>& connections = {},
                        const std::shared_ptr<http::RateLimiter>& rateLimiter = {});

// The outcome of a link that never ran because the command was interrupted.
LinkOutcome InterruptedLink(const std::string& link);

// The outcome of an input line over the length bound, shown by its first bytes.
LinkOutcome TooLongLink(const std::string& shown);

}  // namespace qubrelo::get
