#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/files/AtomicFile.h"
#include "platform/http/Cancellation.h"
#include "platform/http/HttpDownload.h"

// The resumable save to a file: HttpDownload's transfer tried again after a cut, a refusal or a
// time-out, the body going on from the bytes already written, and the file given its name only
// when it is whole.

namespace qubrelo::http {

namespace {

using Clock = std::chrono::steady_clock;

Error FileError(const files::FileError& error) { return {ErrorCode::FileFailed, error.message}; }

// Sleeps in short steps so a stop ends the wait soon.
bool SleepUnlessStopped(std::chrono::milliseconds wait, const std::atomic<bool>* stop) {
    const auto end = Clock::now() + wait;
    while (Clock::now() < end) {
        if (StopRequested(stop)) return false;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(50)));
    }
    return !StopRequested(stop);
}

}  // namespace

std::chrono::milliseconds RetryBackOff(int retry) {
    constexpr std::chrono::milliseconds kFirst{1000};
    constexpr std::chrono::milliseconds kLongest{30000};
    // 2^5 s is past the longest already; the shift stays small whatever the retry.
    return std::min<std::chrono::milliseconds>(kLongest, kFirst * (1 << std::clamp(retry, 0, 5)));
}

FileDownloadResult HttpDownloadToFile(
    std::string_view url, const std::function<std::filesystem::path(int attempt)>& candidateName,
    const DownloadProgressCallback& progress, const DownloadOptions& options) {
    FileDownloadResult result;
    const std::filesystem::path wanted = candidateName(1);
    auto file = files::AtomicFile::Create(wanted.parent_path(), wanted.filename().string());
    if (!file.ok()) {
        result.error = FileError(file.error());
        result.systemError = file.error().number;
        return result;
    }
    files::FileError fileError;  // the last write's, when writeFailed

    const int retryLimit = std::max(0, options.retryLimit);
    std::optional<std::uint64_t> wholeLength;  // of the file, as the first full answer gave it
    for (int retry = 0;; ++retry) {
        // Bytes of the file before this try's body; they stay only when the server continues
        // right after them.
        std::uint64_t kept = file->size();
        bool badStatus = false;
        bool writeFailed = false;
        DownloadOptions tryOptions = options;
        tryOptions.rangeFrom = kept;
        int status = 0;
        tryOptions.onBodyStart = [&](int s, std::optional<std::uint64_t> contentLength) {
            status = s;
            // An error page is not worth storing: stop as soon as the status says so.
            badStatus = s < 200 || s >= 300;
            if (!badStatus && s != 206) wholeLength = contentLength;
            if (options.onBodyStart) options.onBodyStart(s, contentLength);
        };
        tryOptions.onBodyRange = [&](std::optional<ContentRange> range) {
            if (badStatus) return;
            const bool continues = status == 206 && range && range->first == kept &&
                                   (!wholeLength || !range->total || *range->total == *wholeLength);
            if (continues) return;
            if (status == 206) {
                // A part we did not ask for: not usable; start again from the first byte.
                badStatus = true;
            }
            kept = 0;
            if (auto emptied = file->Truncate(); !emptied.ok()) {
                fileError = std::move(emptied).error();
                writeFailed = true;
            }
        };
        const DownloadSink sink = [&](std::span<const std::uint8_t> chunk) {
            if (badStatus || writeFailed) return false;
            if (auto written = file->Write(chunk); !written.ok()) {
                fileError = std::move(written).error();
                writeFailed = true;
            }
            return !writeFailed;
        };
        const DownloadProgressCallback tryProgress = [&](const DownloadProgress& p) {
            if (!progress) return;
            DownloadProgress whole = p;
            whole.received += kept;
            if (whole.total) *whole.total += kept;
            whole.retry = retry;
            whole.retryLimit = retryLimit;
            progress(whole);
        };
        result.transfer = HttpDownload(url, sink, tryProgress, tryOptions);
        const DownloadResult& t = result.transfer;

        bool retryable = false;
        if (writeFailed) {
            result.error = FileError(fileError);
            result.systemError = fileError.number;
        } else if (t.error.code == ErrorCode::Aborted) {
            result.error = t.error;
        } else if (badStatus || (t.error.ok() && (t.status < 200 || t.status >= 300))) {
            result.error = {ErrorCode::BadStatus, "server answered " + std::to_string(t.status)};
            // A part that does not fit, or a range refused, starts again from the first byte.
            const bool rangeRefused = t.status == 416 && tryOptions.rangeFrom > 0;
            retryable = t.status >= 500 || t.status == 206 || rangeRefused;
            if (rangeRefused) {
                if (auto emptied = file->Truncate(); !emptied.ok()) {
                    result.error = FileError(emptied.error());
                    result.systemError = emptied.error().number;
                    retryable = false;
                }
            }
        } else if (!t.error.ok()) {
            result.error = t.error;
            retryable = WorthRetrying(t.error.code);
        } else if (file->size() == 0) {
            result.error = {ErrorCode::EmptyBody, "server sent no data"};
        } else {
            result.error = {};
            break;
        }
        if (!retryable || retry >= retryLimit || StopRequested(options.stop)) {
            return result;  // the content goes with `file`
        }
        if (progress) {
            progress(DownloadProgress{file->size(), wholeLength, 0, retry + 1, retryLimit});
        }
        const std::chrono::milliseconds wait = RetryBackOff(retry);
        if (!(options.retryWait ? options.retryWait(wait)
                                : SleepUnlessStopped(wait, options.stop))) {
            result.error = {ErrorCode::Aborted, "stopped while waiting to retry"};
            return result;
        }
    }

    // Gives the content its name, or says in result why not: true when placed.
    const auto place = [&] {
        std::filesystem::path tried = wanted;
        for (int attempt = 1; attempt <= 1000; ++attempt) {
            const std::filesystem::path target = attempt == 1 ? wanted : candidateName(attempt);
            if (target.empty()) {
                // The caller wants no other name (a no-clobber save).
                result.error = {ErrorCode::FileFailed,
                                "cannot save " + tried.string() + ": File exists"};
                result.systemError = EEXIST;
                return false;
            }
            tried = target;
            // Flushed before it takes the name, so a crash right after a save cannot leave an
            // empty file under the final name.
            const auto placed = file->PlaceNoReplace(target);
            if (!placed.ok()) {
                result.error = FileError(placed.error());
                result.systemError = placed.error().number;
                return false;
            }
            if (*placed == files::Placement::Taken) continue;
            result.savedPath = target;
            result.savedBytes = file->size();
            return true;
        }
        result.error = {ErrorCode::FileFailed, "no free file name for " + wanted.string()};
        return false;
    };
    if (!options.placeWithin) {
        place();
        return result;
    }
    bool asked = false;
    options.placeWithin([&] {
        asked = true;
        return place();
    });
    if (!asked) {
        result.error = {ErrorCode::FileFailed,
                        "not saved: the caller kept " + wanted.string() + " from its name"};
    }
    return result;
}

}  // namespace qubrelo::http
