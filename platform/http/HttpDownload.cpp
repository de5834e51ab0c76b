/*
 * Runs one blocking, streaming GET through libcurl. The header, body and progress callbacks share
 * a single Transfer record, which is handed to libcurl as their user data. Those callbacks record
 * the status line and the announced length and range, pass each chunk to the sink, and set flags
 * when the sink refuses data, the stop flag ends a rate-limiter wait, the low-speed limit trips or
 * a redirect is refused. Once curl_easy_perform returns, those flags are checked ahead of
 * libcurl's own code to choose the error. Completeness is then judged against the announced
 * length.
 */
#include "platform/http/HttpDownload.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/http/Cancellation.h"
#include "platform/http/detail/CurlHandle.h"
#include "platform/http/detail/CurlShared.h"

namespace qubrelo::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
// Large reads keep the per-chunk overhead well below the cost of moving the bytes.
constexpr long kBufferSize = 512 * 1024;

// Accepts only ASCII digits, with no sign or blanks, and rejects empty text. The guard stops
// before value * 10 + 9 could wrap, so "123" gives 1, 12, 123, while any digit that would come
// after a value above (2^64 - 10) / 10 yields nullopt.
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
    // Trims leading blanks and the trailing CR, LF and spaces. For example, " bytes
    // 100-999/1000\r\n" becomes "100-999/1000" once the prefix is removed, giving dash = 3 and
    // slash = 7.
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
    // Rejects a text that lacks either separator, or has the slash before the dash, such as
    // "100/5-9".
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return std::nullopt;
    }
    const auto first = ParseNumber(value.substr(0, dash));
    // The last byte ("999" in the example) must be a number but is not kept; only the first byte
    // and the total reach ContentRange.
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
    // These point into HttpDownload's stack frame and are only valid while curl_easy_perform runs.
    detail::CurlHandle* handle = nullptr;
    const DownloadSink* sink = nullptr;
    const DownloadProgressCallback* progress = nullptr;
    DownloadOptions options;

    // The status-line branch of OnHeader resets these, so an intermediate response's length or
    // range never reaches the final body.
    std::optional<std::uint64_t> contentLength;  // of the response whose headers came last
    std::optional<ContentRange> contentRange;    // of the same
    std::string statusLine;                      // of the same
    std::uint64_t received = 0;
    bool bodyStarted = false;
    bool sinkRefused = false;
    bool tooSlow = false;
    // The error is chosen after the transfer from these flags, because each of them shows up in
    // libcurl's result only as a generic write or callback abort.
    bool stoppedWhileLimited = false;  // the stop flag ended a wait for the rate limiter
    Error redirectRefused;             // why a redirect was not followed

    // The low-speed window: bytes received since it began.
    Clock::time_point windowStart = Clock::now();
    // windowStart moves forward by each rate-limiter wait, so time held back by the cap does not
    // count toward the low-speed window.
    std::uint64_t windowStartBytes = 0;
    Clock::time_point lastReport{};
    Clock::time_point rateSince = Clock::now();
    std::uint64_t rateBytes = 0;
    double bytesPerSecond = 0;

    // The rate is refreshed at most every 500 ms, whether or not a callback is set: 300000 new
    // bytes over 0.6 s give 500000 B/s. Because lastReport starts at the clock's epoch, the first
    // call reports at once. Passing force skips progressInterval.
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

// Called once per header line, for every response, including redirects and 1xx. Returning anything
// other than size * count makes libcurl abort the transfer.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // The redirect check runs before any parsing, and a refusal is kept so that it becomes the
    // result's error.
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
        // 14 is the length of "content-range:". Text that does not parse leaves the range empty
        // rather than failing.
        transfer->contentRange = ParseContentRange(line.substr(14));
    } else if (StartsWithIgnoringAsciiCase(line, "content-length:")) {
        // The value is copied because strtoull needs a NUL-terminated string. If the parse fails,
        // the length stays unset for this response.
        std::string value(line.substr(15));
        char* end = nullptr;
        errno = 0;
        const unsigned long long length = std::strtoull(value.c_str(), &end, 10);
        if (errno == 0 && end != value.c_str()) transfer->contentLength = length;
    }
    return size * count;
}

// The first call of a transfer reads the status from libcurl and fires onBodyStart and then
// onBodyRange before any byte reaches the sink. With an empty body neither of them runs.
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
        // The callback reports progress and returns false once stop is requested. That ends the
        // wait with taken == false.
        const bool taken = limiter->Take(n, [transfer] {
            transfer->Report(false);
            return !StopRequested(transfer->options.stop);
        });
        transfer->windowStart += Clock::now() - waitStart;
        if (!taken) {
            transfer->stoppedWhileLimited = true;
            return 0;
        }
    }
    // An empty sink function accepts everything, so the bytes are counted and then dropped.
    if (transfer->sink != nullptr && *transfer->sink &&
        !(*transfer->sink)(
            std::span<const std::uint8_t>(reinterpret_cast<std::uint8_t*>(data), n))) {
        transfer->sinkRefused = true;
        return 0;
    }
    // received counts only bytes the sink accepted. It feeds the progress reports, the low-speed
    // check and the completeness test.
    transfer->received += n;
    return n;
}

// A non-zero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which HttpDownload maps
// using the flags.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    // Reported first: the callback may handle a request to stop, which is then seen at once.
    transfer->Report(false);
    if (StopRequested(transfer->options.stop)) return 1;
    const LowSpeedLimit& limit = transfer->options.lowSpeed;
    const auto now = Clock::now();
    // Compared in milliseconds: a very long limit would overflow in the clock's unit.
    if (limit.time.count() > 0 && std::chrono::duration_cast<std::chrono::milliseconds>(
                                      now - transfer->windowStart) >= limit.time) {
        // With the defaults of 1024 bytes per 60000 ms, a window that received 500 bytes sets
        // tooSlow. One that received 2000 bytes starts a new window from now.
        if (transfer->received - transfer->windowStartBytes < limit.bytes) {
            transfer->tooSlow = true;
            return 1;
        }
        transfer->windowStart = now;
        transfer->windowStartBytes = transfer->received;
    }
    return 0;
}

}  // namespace

DownloadResult HttpDownload(std::string_view url, const DownloadSink& sink,
                            const DownloadProgressCallback& progress,
                            const DownloadOptions& options) {
    DownloadResult result;
    Error created;
    // Create reports its failure through created, which then becomes the result's error.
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

    // The copy must outlive curl_easy_perform, because only its c_str pointer is handed to
    // libcurl.
    const std::string urlText(url);
    handle.ApplyCommon(urlText, {.connectTimeout = options.connectTimeout,
                                 .proxyFromEnvironment = options.proxyFromEnvironment,
                                 .connections = options.connections,
                                 .stop = options.stop,
                                 .testHooks = options.testHooks});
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
    // If setup failed, the function returns here before any request is sent, with no status and
    // nothing received.
    if (!handle.SetupError().ok()) {
        result.error = handle.SetupError();
        return result;
    }
    CURL* e = handle.get();

    // All the callbacks above run inside this call, on this thread.
    const CURLcode code = curl_easy_perform(e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int>(status);
    result.received = transfer.received;
    result.contentLength = transfer.contentLength;
    result.statusLine = transfer.statusLine;

    // Flags set by the callbacks win over libcurl's code. If several are set, sink refusal comes
    // first, then too slow, then redirect refusal, then stop.
    if (transfer.sinkRefused) {
        result.error = {ErrorCode::FileFailed, "sink refused the data"};
    } else if (transfer.tooSlow) {
        result.error = {ErrorCode::Timeout, "less data than the low-speed limit"};
    } else if (!transfer.redirectRefused.ok()) {
        result.error = transfer.redirectRefused;
    } else if (transfer.stoppedWhileLimited ||
               (code == CURLE_ABORTED_BY_CALLBACK && StopRequested(options.stop))) {
        result.error = {ErrorCode::Aborted, "stopped"};
    } else {
        result.error = handle.ResultError(code);
    }
    // A body with no announced length counts as whole. For example, with an announced length of
    // 1000 and 999 bytes received and no error, the result becomes BodyIncomplete.
    result.complete =
        result.error.ok() && (!result.contentLength || *result.contentLength == result.received);
    if (result.error.ok() && !result.complete) {
        result.error = {ErrorCode::BodyIncomplete, "body shorter than its announced length"};
    }
    // This forced final report reaches the callback even when the last one was less than
    // progressInterval ago.
    transfer.Report(true);
    return result;
}

}  // namespace qubrelo::http
