#pragma once

// Streaming GET of one resource, for large files: the body goes to a sink (or a file) as it
// arrives, so memory does not grow with the size of the resource.
//
// The request has the shape of the whole-resource read (HttpReadWhole.h): one GET over
// HTTP/1.0, "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)", "Accept: */*",
// a direct connection unless the options name a proxy or ask for the environment's proxy
// variables (ignored otherwise), no cache, TLS verified for
// https, redirects followed (at most 10, to http and https only, never from https to http, and
// only where options.redirectPolicy allows). With a connection cache in the options the request
// also says "Connection: keep-alive" (the one line it adds: an HTTP/1.0 request without it ends
// its connection with the response), takes an idle connection of the cache when there is one,
// and leaves its own there when the server keeps it open.
//
// Blocking; runs on the calling thread. The options' stop flag (Cancellation.h) aborts
// the transfer within about a second (error Aborted); the progress callback runs before each
// check, so a stop it asks for is seen at once. Callbacks run on the calling thread,
// inside the transfer.
//
// Typical use by a save handler:
//
//   auto r = HttpDownloadToFile(url, [&](int n) { return NameForAttempt(n); }, onProgress);
//   if (!r.error.ok()) ShowFailure(r.error.code, r.transfer.status);   // nothing was left on disk
//   else ShowSaved(r.savedPath);

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/http/ConnectionCache.h"
#include "platform/http/HttpError.h"
#include "platform/http/RateLimiter.h"
#include "platform/http/RedirectPolicy.h"
#include "platform/http/TestHooks.h"

namespace qubrelo::http {

struct DownloadProgress {
    std::uint64_t received = 0;          // body bytes so far
    std::optional<std::uint64_t> total;  // the announced length, when the response gave one
    double bytesPerSecond = 0;           // recent throughput (about the last second)
    // HttpDownloadToFile: which retry runs (1..retryLimit), 0 for the first try.
    int retry = 0;
    int retryLimit = 0;
};

// What a 206 response's "Content-Range: bytes first-last/total" says.
struct ContentRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> total;  // none for "*"
};

// Receives each chunk of the final response's body in order. Return false to stop the
// transfer (the result then has error FileFailed, "sink refused the data").
using DownloadSink = std::function<bool(std::span<const std::uint8_t> chunk)>;
// Called every progressInterval while the transfer runs (also while no data arrives) and once
// at the end. May process window events; must not start another transfer on this thread.
using DownloadProgressCallback = std::function<void(const DownloadProgress&)>;

// A transfer that receives fewer than `bytes` in any `time` (zero for no limit) ends with a
// Timeout: a server that trickles cannot hold a save for good.
struct LowSpeedLimit {
    std::uint64_t bytes = 1024;
    std::chrono::milliseconds time{60000};
};

struct DownloadOptions {
    std::chrono::milliseconds connectTimeout{60000};  // name resolution + connect + TLS
    LowSpeedLimit lowSpeed;
    std::chrono::milliseconds progressInterval{250};
    // Called once, just before the first body byte of the final response reaches the sink, with
    // its status and announced length (not called when the body is empty).
    std::function<void(int status, std::optional<std::uint64_t> contentLength)> onBodyStart;
    // Called right after onBodyStart with the final response's Content-Range, if it had one.
    std::function<void(std::optional<ContentRange> range)> onBodyRange;
    // Asks for the body from this byte on ("Range: bytes=N-"); 0 asks for all of it. The server
    // may still answer with the whole body (200).
    std::uint64_t rangeFrom = 0;

    // HttpDownloadToFile only. How often a transfer that failed on the way (refused connection,
    // time-out, 5xx, a body cut or reset) is tried again, waiting RetryBackOff before each.
    int retryLimit = 3;
    // Waits the given time before a retry; returns false to give up instead (a cancel). Empty:
    // sleeps, ending early when the stop flag is set.
    std::function<bool(std::chrono::milliseconds)> retryWait;
    // A proxy URL ("[scheme://][user[:password]@]host[:port]", user and password
    // percent-encoded); empty for none: then a direct connection, or the environment's proxy
    // variables as curl reads them when proxyFromEnvironment.
    std::string proxy;
    bool proxyFromEnvironment = false;
    // Asked before each redirect is followed; a refusal ends the download at once with
    // RedirectTargetRefused (not retried), before the target is asked for anything.
    RedirectPolicy redirectPolicy;
    // Where the transfer finds an idle connection and leaves its own (every try of
    // HttpDownloadToFile); none: a connection of its own, closed at the end.
    std::shared_ptr<ConnectionCache> connections;
    // HttpDownloadToFile only. Once the body is whole, the placement (which gives the file its
    // name and returns true when it did) runs inside this, so the caller may hold a lock of its
    // own around it; one that does not run it drops the content, and the result is FileFailed.
    // Empty: the file is placed at once.
    std::function<void(const std::function<bool()>& place)> placeWithin;
    // The body's bytes are taken from it as they arrive (shared by the transfers it caps); none:
    // as fast as the line goes. Time spent waiting for it is no stall for lowSpeed, and the stop
    // flag ends the wait at once.
    std::shared_ptr<RateLimiter> rateLimiter;
    // Ends the transfer soon after it is set (error Aborted), and every retry and wait of
    // HttpDownloadToFile; none: it runs to its end. Owned by the caller; must outlive the call.
    const std::atomic<bool>* stop = nullptr;
    // Test seams of the transfer (TestHooks.h); none by default.
    const TestHooks* testHooks = nullptr;
};

// The wait before a transfer that failed on the way is tried again: 1 s before the first retry
// (retry 0), doubling each time, at most 30 s.
std::chrono::milliseconds RetryBackOff(int retry);

struct DownloadResult {
    // None when the transfer ran to its end. Otherwise why it stopped: ResolveFailed,
    // ConnectFailed, TlsFailed, Timeout, BodyIncomplete (connection closed before the announced
    // length), ReceiveFailed, Aborted, FileFailed (the sink refused), InvalidUrl,
    // RedirectRefused (https to http), RedirectTargetRefused (the redirect policy said no),
    // ProxyResolveFailed, ProxyConnectFailed, ProxyAuthRequired (a tunnel the proxy opens only
    // with a password; a plain-HTTP answer of 407 is a status instead), ...
    Error error;
    int status = 0;                              // final response status, 0 when none arrived
    std::string statusLine;                      // of the final response ("HTTP/1.1 200 OK")
    std::optional<std::uint64_t> contentLength;  // announced by the final response
    std::uint64_t received = 0;                  // body bytes handed to the sink
    // True when the body arrived whole: no error, and received == contentLength when a length
    // was announced (a body without a length ends when the server closes the connection).
    bool complete = false;

    // What a save needs: a whole, non-empty body with a 2xx status.
    bool Succeeded() const { return complete && status >= 200 && status < 300 && received > 0; }
};

// url is an absolute http or https address (bytes as given; ASCII expected).
DownloadResult HttpDownload(std::string_view url, const DownloadSink& sink,
                            const DownloadProgressCallback& progress = {},
                            const DownloadOptions& options = {});

struct FileDownloadResult {
    // None only when the file was saved. Otherwise the download's error, or BadStatus (status
    // not 2xx; see transfer.status), EmptyBody, or FileFailed (could not create, write or
    // rename; the message names the file and the system's reason).
    Error error;
    DownloadResult transfer;
    int systemError = 0;              // the system's error number of a FileFailed, when known
    std::filesystem::path savedPath;  // the name the file was saved under, on success
    // The saved file's size, on success: every try's bytes, where transfer.received counts
    // only the last try's.
    std::uint64_t savedBytes = 0;
};

// Downloads url into a new file. A transfer cut or reset mid-body goes on from the bytes already
// written with a Range request; when the server answers 206 with a matching Content-Range the
// body is appended, otherwise the file starts again from the first byte. Refused connections,
// time-outs and 5xx answers are retried too (options.retryLimit, options.retryWait; progress then
// carries the retry's number). 4xx answers, file errors and the stop flag end it at once.
// candidateName(1) gives the wanted path; when that name is taken
// at the moment of saving, candidateName(2), (3), ... are tried (up to 1000) — an existing file
// is never replaced. The body is written to a file in the same directory that takes the free name
// (flushed, with 0666 minus the umask) only when the download Succeeded() and every byte was
// written (files::AtomicFile); on any failure no file is created or changed.
// An empty path from candidateName(n > 1) means that no other name may be taken: the result is
// then FileFailed with systemError EEXIST, and nothing is saved.
FileDownloadResult HttpDownloadToFile(
    std::string_view url, const std::function<std::filesystem::path(int attempt)>& candidateName,
    const DownloadProgressCallback& progress = {}, const DownloadOptions& options = {});

}  // namespace qubrelo::http
