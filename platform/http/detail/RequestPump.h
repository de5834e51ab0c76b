#pragma once

// The state of one request of the transport and the loop that drives its libcurl handles; not
// for use outside platform/http.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/Cancellation.h"
#include "platform/http/HttpTransport.h"
#include "platform/http/TransferLimits.h"
#include "platform/http/detail/CurlHandle.h"
#include "platform/http/detail/CurlShared.h"

namespace qubrelo::http {

namespace detail {

using Clock = std::chrono::steady_clock;

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

struct HeaderLine {
    std::string name;
    std::string line;
};

// Bytes ready for the reader beyond which the transfer pauses until they are read.
constexpr std::size_t kMaxPending = 2 * 1024 * 1024;
constexpr long kBufferSize = 512 * 1024;

}  // namespace detail

struct HttpRequest::Impl {
    using Clock = detail::Clock;
    using HeaderLine = detail::HeaderLine;
    static constexpr std::size_t kMaxPending = detail::kMaxPending;

    // Declared before the multi handle: removed from it (in the destructor) before either goes.
    detail::CurlHandle easy;
    std::unique_ptr<CURLM, detail::MultiDeleter> multi;
    TransferLimits limits;  // none until SetTransferLimits
    // The session's, or those of the limits when they name some.
    const TestHooks* testHooks = nullptr;

    // Settings, applied when the request is sent.
    std::string url;
    std::string verb;
    std::string proxy;
    bool proxyFromEnvironment = false;
    std::shared_ptr<ConnectionCache> connections;
    int connectMs = 60000;
    int resolveMs = 0;
    int receiveMs = 30000;
    int sendMs = 30000;
    bool cookies = true;
    bool followRedirects = true;
    RedirectPolicy redirectPolicy;
    std::string user, password, proxyUser, proxyPassword;
    std::vector<HeaderLine> headers;
    std::vector<std::uint8_t> body;

    enum class State { Opened, Sent, Received } state = State::Opened;
    bool inMulti = false;
    bool connected = false;
    bool done = false;
    Error finalError;  // valid once done

    // Response: the block being received, the last complete one and whether it is final.
    std::string currentBlock;
    std::string lastBlock;
    int lastCode = 0;
    bool finalHeaders = false;
    int redirectsSeen = 0;

    std::vector<std::uint8_t> pending;
    std::size_t pendingOffset = 0;
    // While ReadAll runs, body bytes go straight here instead of into pending.
    const BodySink* sink = nullptr;
    bool sinkRefused = false;
    bool paused = false;
    std::uint64_t bodyBytes = 0;  // of the final response, kept or not
    bool bodyCut = false;         // ended at limits.maxBodyBytes on purpose
    bool bodyTooLarge = false;    // longer than limits.maxBodyBytes
    Error redirectRefused;        // why a redirect was not followed

    Clock::time_point lastActivity = Clock::now();
    curl_off_t lastUploaded = 0;
    bool uploaded = false;  // the whole request body went out, or the answer began

    ~Impl() {
        if (inMulti) curl_multi_remove_handle(multi.get(), easy.get());
    }

    std::size_t Available() const { return pending.size() - pendingOffset; }

    void Finish(Error error) {
        if (done) return;
        done = true;
        finalError = std::move(error);
        if (inMulti) {
            curl_multi_remove_handle(multi.get(), easy.get());
            inMulti = false;
        }
    }

    bool HasLocation(std::string_view block) const {
        std::size_t start = 0;
        while (start < block.size()) {
            std::size_t end = block.find('\n', start);
            if (end == std::string_view::npos) end = block.size();
            const std::string_view line = block.substr(start, end - start);
            if (StartsWithIgnoringAsciiCase(line, "location:") &&
                !TrimBlanks(line.substr(9)).empty() && TrimBlanks(line.substr(9)) != "\r") {
                return true;
            }
            start = end + 1;
        }
        return false;
    }

    // False ends the transfer.
    bool OnHeaderLine(std::string_view raw) {
        lastActivity = Clock::now();
        uploaded = true;
        if (followRedirects) {
            if (Error refused = easy.CheckRedirect(raw); !refused.ok()) {
                redirectRefused = std::move(refused);
                return false;
            }
        }
        std::string line(raw);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (StartsWithIgnoringAsciiCase(line, "HTTP/")) {
            currentBlock = line + "\r\n";
            return true;
        }
        if (!line.empty()) {
            currentBlock += line + "\r\n";
            return true;
        }
        // The blank line ends a response's headers.
        currentBlock += "\r\n";
        const int code = detail::ParseStatusCode(currentBlock);
        if (code >= 100 && code < 200) {
            currentBlock.clear();
            return true;
        }
        lastBlock = std::move(currentBlock);
        currentBlock.clear();
        lastCode = code;
        // libcurl follows a 3xx with a non-empty Location when redirects are on; the body of such
        // a response is skipped and the next response's headers follow.
        const bool followed = followRedirects && code >= 300 && code < 400 &&
                              HasLocation(lastBlock) && redirectsSeen < detail::kMaxRedirects;
        if (followed) {
            ++redirectsSeen;
        } else {
            finalHeaders = true;
        }
        return true;
    }

    std::size_t OnBody(const char* data, std::size_t size) {
        lastActivity = Clock::now();
        if (Available() >= kMaxPending) {
            paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        std::size_t keep = size;
        if (limits.maxBodyBytes > 0 && bodyBytes + size > limits.maxBodyBytes) {
            if (!limits.truncateBody) {
                bodyTooLarge = true;
                return 0;
            }
            keep = static_cast<std::size_t>(limits.maxBodyBytes - bodyBytes);
            bodyCut = true;
        }
        if (keep > 0 && !Keep(data, keep)) return 0;
        bodyBytes += keep;
        // Taking less than libcurl handed over ends the transfer; Pump sees bodyCut.
        return bodyCut ? 0 : size;
    }

    bool Keep(const char* data, std::size_t size) {
        if (sink != nullptr) {
            try {
                sinkRefused = !(*sink)({reinterpret_cast<const std::uint8_t*>(data), size});
            } catch (...) {
                sinkRefused = true;  // no exception may cross libcurl
            }
            return !sinkRefused;
        }
        if (pendingOffset > 0 && pendingOffset == pending.size()) {
            pending.clear();
            pendingOffset = 0;
        }
        try {
            pending.insert(pending.end(), data, data + size);
        } catch (const std::exception&) {
            return false;  // the transfer fails with a write error; no exception crosses libcurl
        }
        return true;
    }

    Error Outcome(CURLcode code) const {
        if (bodyCut) return {};
        if (bodyTooLarge) {
            return {ErrorCode::BodyTooLarge,
                    "body longer than " + std::to_string(limits.maxBodyBytes) + " bytes"};
        }
        if (!redirectRefused.ok()) return redirectRefused;
        if (code == CURLE_ABORTED_BY_CALLBACK && StopRequested(limits.stop))
            return {ErrorCode::Aborted, "stopped"};
        return easy.ResultError(code);
    }

    // Runs the transfer until ready() holds or it ends.
    template <typename Ready>
    void Pump(Ready ready) {
        lastActivity = Clock::now();
        while (!ready() && !done) {
            if (StopRequested(limits.stop)) {
                Finish({ErrorCode::Aborted, "stopped"});
                break;
            }
            int running = 0;
            const CURLMcode mc = curl_multi_perform(multi.get(), &running);
            if (mc != CURLM_OK) {
                Finish({ErrorCode::Internal, curl_multi_strerror(mc)});
                break;
            }
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
                    Finish(Outcome(message->data.result));
                }
            }
            if (ready() || done) break;
            // The send time-out bounds pauses until the request is out, the receive one after.
            const int limit = state == State::Opened ? 0 : (uploaded ? receiveMs : sendMs);
            if (connected && limit > 0 &&
                Clock::now() - lastActivity > std::chrono::milliseconds(limit)) {
                Finish({ErrorCode::Timeout, uploaded
                                                ? "no data for longer than the receive time-out"
                                                : "no progress for longer than the send time-out"});
                break;
            }
            // Short waits keep the stop flag and the idle time-out responsive.
            curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
            if (limits.whileWaiting) limits.whileWaiting();
        }
    }

    void Resume() {
        if (paused && Available() < kMaxPending / 2 && !done) {
            paused = false;
            lastActivity = Clock::now();
            // A resume that libcurl refuses ends the transfer rather than leaving it paused.
            if (const CURLcode code = curl_easy_pause(easy.get(), CURLPAUSE_CONT);
                code != CURLE_OK) {
                Finish(easy.ResultError(code));
            }
        }
    }
};

}  // namespace qubrelo::http
