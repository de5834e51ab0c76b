#include "platform/http/HttpDownload.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/files/AtomicFile.h"
#include "platform/http/Cancellation.h"
#include "platform/http/detail/CurlHandle.h"
#include "platform/http/detail/CurlShared.h"

namespace qubrelo::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
// Large reads keep the per-chunk overhead well below the cost of moving the bytes.
constexpr long kBufferSize = 512 * 1024;

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// " bytes 100-999/1000\r\n" (or ".../*").
std::optional<ContentRange> ParseContentRange(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
    }
    if (!StartsWithIgnoringAsciiCase(value, "bytes ")) return std::nullopt;
    value.remove_prefix(6);
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return std::nullopt;
    }
    const auto first = ParseNumber(value.substr(0, dash));
    if (!first || !ParseNumber(value.substr(dash + 1, slash - dash - 1))) return std::nullopt;
    ContentRange range{*first, std::nullopt};
    if (value.substr(slash + 1) != "*") {
        range.total = ParseNumber(value.substr(slash + 1));
        if (!range.total) return std::nullopt;
    }
    return range;
}

// State of one transfer, reached from libcurl's callbacks.
struct Transfer {
    detail::CurlHandle* handle = nullptr;
    const DownloadSink* sink = nullptr;
    const DownloadProgressCallback* progress = nullptr;
    DownloadOptions options;

    std::optional<std::uint64_t> contentLength;  // of the response whose headers came last
    std::optional<ContentRange> contentRange;    // of the same
    std::string statusLine;                      // of the same
    std::uint64_t received = 0;
    bool bodyStarted = false;
    bool sinkRefused = false;
    bool tooSlow = false;
    bool stoppedWhileLimited = false;  // the stop flag ended a wait for the rate limiter
    Error redirectRefused;             // why a redirect was not followed

    // The low-speed window: bytes received since it began.
    Clock::time_point windowStart = Clock::now();
    std::uint64_t windowStartBytes = 0;
    Clock::time_point lastReport{};
    Clock::time_point rateSince = Clock::now();
    std::uint64_t rateBytes = 0;
    double bytesPerSecond = 0;

    void Report(bool force) {
        const auto now = Clock::now();
        const auto sinceRate = now - rateSince;
        if (sinceRate >= std::chrono::milliseconds(500)) {
            const double seconds = std::chrono::duration<double>(sinceRate).count();
            bytesPerSecond = static_cast<double>(received - rateBytes) / seconds;
            rateSince = now;
            rateBytes = received;
        }
        if (progress == nullptr || !*progress) return;
        if (!force && now - lastReport < options.progressInterval) return;
        lastReport = now;
        (*progress)(DownloadProgress{received, contentLength, bytesPerSecond});
    }
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (Error refused = transfer->handle->CheckRedirect(line); !refused.ok()) {
        transfer->redirectRefused = std::move(refused);
        return 0;
    }
    if (StartsWithIgnoringAsciiCase(line, "HTTP/")) {
        transfer->contentLength.reset();  // a new response (after a redirect or 1xx)
        transfer->contentRange.reset();
        std::string_view status = line;
        while (!status.empty() && (status.back() == '\r' || status.back() == '\n')) {
            status.remove_suffix(1);
        }
        transfer->statusLine = status;
    } else if (StartsWithIgnoringAsciiCase(line, "content-range:")) {
        transfer->contentRange = ParseContentRange(line.substr(14));
    } else if (StartsWithIgnoringAsciiCase(line, "content-length:")) {
        std::string value(line.substr(15));
        char* end = nullptr;
        errno = 0;
        const unsigned long long length = std::strtoull(value.c_str(), &end, 10);
        if (errno == 0 && end != value.c_str()) transfer->contentLength = length;
    }
    return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!transfer->bodyStarted) {
        transfer->bodyStarted = true;
        if (transfer->options.onBodyStart) {
            long status = 0;
            curl_easy_getinfo(transfer->handle->get(), CURLINFO_RESPONSE_CODE, &status);
            transfer->options.onBodyStart(static_cast<int>(status), transfer->contentLength);
        }
        if (transfer->options.onBodyRange) {
            transfer->options.onBodyRange(transfer->contentRange);
        }
    }
    if (const auto& limiter = transfer->options.rateLimiter) {
        // libcurl calls no progress function while this one waits: the wait reports and looks at
        // the stop flag itself. Bytes held back by the cap are no stall of the server's.
        const auto waitStart = Clock::now();
        const bool taken = limiter->Take(n, [transfer] {
            transfer->Report(false);
            return !StopRequested();
        });
        transfer->windowStart += Clock::now() - waitStart;
        if (!taken) {
            transfer->stoppedWhileLimited = true;
            return 0;
        }
    }
    if (transfer->sink != nullptr && *transfer->sink &&
        !(*transfer->sink)(
            std::span<const std::uint8_t>(reinterpret_cast<std::uint8_t*>(data), n))) {
        transfer->sinkRefused = true;
        return 0;
    }
    transfer->received += n;
    return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    // Reported first: the callback may handle a request to stop, which is then seen at once.
    transfer->Report(false);
    if (StopRequested()) return 1;
    const LowSpeedLimit& limit = transfer->options.lowSpeed;
    const auto now = Clock::now();
    // Compared in milliseconds: a very long limit would overflow in the clock's unit.
    if (limit.time.count() > 0 && std::chrono::duration_cast<std::chrono::milliseconds>(
                                      now - transfer->windowStart) >= limit.time) {
        if (transfer->received - transfer->windowStartBytes < limit.bytes) {
            transfer->tooSlow = true;
            return 1;
        }
        transfer->windowStart = now;
        transfer->windowStartBytes = transfer->received;
    }
    return 0;
}

Error FileError(const files::FileError& error) { return {ErrorCode::FileFailed, error.message}; }

}  // namespace

DownloadResult HttpDownload(std::string_view url, const DownloadSink& sink,
                            const DownloadProgressCallback& progress,
                            const DownloadOptions& options) {
    DownloadResult result;
    Error created;
    detail::CurlHandle handle = detail::CurlHandle::Create(created);
    if (!handle) {
        result.error = created;
        return result;
    }

    Transfer transfer;
    transfer.sink = &sink;
    transfer.progress = &progress;
    transfer.options = options;
    transfer.handle = &handle;

    const std::string urlText(url);
    handle.ApplyCommon(urlText, {.connectTimeout = options.connectTimeout,
                                 .proxyFromEnvironment = options.proxyFromEnvironment,
                                 .connections = options.connections});
    if (!options.proxy.empty()) {
        handle.Set(CURLOPT_PROXY, options.proxy.c_str());
    }
    handle.Set(CURLOPT_URL, urlText.c_str());
    handle.Set(CURLOPT_HTTPGET, 1L);
    handle.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    handle.Set(CURLOPT_USERAGENT, kUserAgent);
    // HTTP/1.0 ends the connection with the response unless the request asks to keep it.
    if (options.connections) {
        handle.SetHeaders({"Accept: */*", "Connection: keep-alive"});
    } else {
        handle.SetHeaders({"Accept: */*"});
    }
    handle.Set(CURLOPT_FOLLOWLOCATION, 1L);
    handle.SetRedirectPolicy(options.redirectPolicy);
    // Under a cap, pieces small against the rate, so that each one let through is.
    handle.Set(CURLOPT_BUFFERSIZE, options.rateLimiter
                                       ? static_cast<long>(options.rateLimiter->PieceSize())
                                       : kBufferSize);
    // Set as a header range, not as a resume: libcurl would refuse a 200 answer to a resume.
    const std::string range = std::to_string(options.rangeFrom) + "-";
    if (options.rangeFrom > 0) handle.Set(CURLOPT_RANGE, range.c_str());
    handle.Set(CURLOPT_HEADERFUNCTION, &OnHeader);
    handle.Set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    handle.Set(CURLOPT_WRITEFUNCTION, &OnBody);
    handle.Set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    handle.Set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    handle.Set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    if (!handle.SetupError().ok()) {
        result.error = handle.SetupError();
        return result;
    }
    CURL* e = handle.get();

    const CURLcode code = curl_easy_perform(e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int>(status);
    result.received = transfer.received;
    result.contentLength = transfer.contentLength;
    result.statusLine = transfer.statusLine;

    if (transfer.sinkRefused) {
        result.error = {ErrorCode::FileFailed, "sink refused the data"};
    } else if (transfer.tooSlow) {
        result.error = {ErrorCode::Timeout, "less data than the low-speed limit"};
    } else if (!transfer.redirectRefused.ok()) {
        result.error = transfer.redirectRefused;
    } else if (transfer.stoppedWhileLimited ||
               (code == CURLE_ABORTED_BY_CALLBACK && StopRequested())) {
        result.error = {ErrorCode::Aborted, "stopped"};
    } else {
        result.error = handle.ResultError(code);
    }
    result.complete =
        result.error.ok() && (!result.contentLength || *result.contentLength == result.received);
    if (result.error.ok() && !result.complete) {
        result.error = {ErrorCode::BodyIncomplete, "body shorter than its announced length"};
    }
    transfer.Report(true);
    return result;
}

namespace {

// Sleeps in short steps so a stop ends the wait soon.
bool SleepUnlessStopped(std::chrono::milliseconds wait) {
    const auto end = Clock::now() + wait;
    while (Clock::now() < end) {
        if (StopRequested()) return false;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(50)));
    }
    return !StopRequested();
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
        if (!retryable || retry >= retryLimit || StopRequested()) {
            return result;  // the content goes with `file`
        }
        if (progress) {
            progress(DownloadProgress{file->size(), wholeLength, 0, retry + 1, retryLimit});
        }
        const std::chrono::milliseconds wait = RetryBackOff(retry);
        if (!(options.retryWait ? options.retryWait(wait) : SleepUnlessStopped(wait))) {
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
