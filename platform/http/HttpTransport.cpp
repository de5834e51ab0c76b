/*
 * Runs HTTP and HTTPS requests on libcurl behind a session, connection and request model:
 * HttpSession holds the proxy choice, HttpConnection the host and port, and HttpRequest builds one
 * URL and drives one transfer. A request is configured while Opened. Send then attaches its easy
 * handle to a private multi handle and pumps until connected. ReceiveResponse pumps until the
 * final header block arrives, and Read and QueryDataAvailable pump until body bytes are buffered.
 * libcurl callbacks feed the shared Impl state: header lines are gathered into blocks, and body
 * bytes go into a pending buffer that pauses the transfer when full. Most request operations can
 * be made to fail through a thread-local fault set by ScopedTransportFault.
 */
#include "platform/http/HttpTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/http/Cancellation.h"
#include "platform/http/CurlHandle.h"
#include "platform/http/CurlShared.h"
#include "platform/http/TransferLimits.h"
#include "text/CodePage.h"

namespace qubrelo::http {

namespace {

using Clock = std::chrono::steady_clock;

// Bitmask of operations made to fail on this thread, one bit per TransportOperation value; being
// thread_local, a fault set by one thread never reaches requests driven by another.
thread_local unsigned injectedFaults = 0;

// The bit position is the enum value, so every TransportOperation value must stay below the width
// of unsigned; a value of 3 maps to 0b1000.
unsigned FaultBit(TransportOperation operation) { return 1u << static_cast<unsigned>(operation); }

bool Faulted(TransportOperation operation) { return (injectedFaults & FaultBit(operation)) != 0; }

// The common error a faulted operation returns instead of doing its work.
Error InjectedFault() { return {ErrorCode::Internal, "failure injected by a test"}; }

using detail::EqualNoCase;
using detail::StartsWithNoCase;

// Strips only spaces and tabs; a trailing carriage return stays, which HasLocation checks for
// separately.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Pairs a high surrogate with a following low one into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A high surrogate without its low partner, or a stray low surrogate, is replaced
            // rather than encoded.
            c = 0xFFFD;
        }
        // UTF-8 length goes by range: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, else 4;
        // 0x1F600 becomes F0 9F 98 80.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The object name as it goes on the request line: UTF-8, with bytes that may not appear
// there raw (controls, blanks, non-ASCII) percent-encoded; everything else unchanged.
std::string EncodeObjectName(std::u16string_view objectName) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : Utf16ToUtf8(objectName)) {
        // Bytes at or below space, DEL and every byte of a multi-byte UTF-8 sequence are escaped,
        // while '%', '?' and '#' pass through as given; "a b" gives "/a%20b" and U+00E9 gives
        // "%C3%A9".
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    // A leading slash is added when missing, so an empty name requests "/" and "x" requests "/x".
    if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
    return out;
}

// Reads at most three digits after the first space; a non-digit among them or a missing space
// gives 0, so "HTTP/2 404" gives 404 and "HTTP/1.1" gives 0. If the string ends sooner, only the
// digits seen count.
int ParseStatusCode(std::string_view statusLine) {
    // "HTTP/1.1 200 OK"
    const auto space = statusLine.find(' ');
    if (space == std::string_view::npos) return 0;
    int code = 0;
    std::size_t i = space + 1;
    for (int digits = 0; digits < 3 && i < statusLine.size(); ++digits, ++i) {
        if (statusLine[i] < '0' || statusLine[i] > '9') return 0;
        code = code * 10 + (statusLine[i] - '0');
    }
    return code;
}

// Lets unique_ptr release the multi handle with curl_multi_cleanup.
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// One request header as added: name holds the trimmed field name for case-insensitive lookup, and
// line holds the whole trimmed "Name: value" text.
struct HeaderLine {
    std::string name;
    std::string line;
};

// Bytes ready for the reader beyond which the transfer pauses until they are read.
constexpr std::size_t kMaxPending = 2 * 1024 * 1024;
// Receive buffer size handed to libcurl through CURLOPT_BUFFERSIZE in Send.
constexpr long kBufferSize = 512 * 1024;
using detail::kMaxRedirects;

}  // namespace

// ----------------------------------------------------------------------------------------------
// URL, session, connection

bool TransportSupported() {
    // Requires a TLS-capable libcurl whose null-terminated protocol list names both http and
    // https; a missing version record counts as unsupported.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) return false;
    bool http = false, https = false;
    for (const char* const* p = info->protocols; p != nullptr && *p != nullptr; ++p) {
        http = http || std::strcmp(*p, "http") == 0;
        https = https || std::strcmp(*p, "https") == 0;
    }
    return http && https;
}

// Splits an absolute http or https URL into scheme, host, port, path and the query or fragment
// remainder; host characters are not checked.
Result<UrlComponents> CrackUrl(std::u16string_view url) {
    Result<UrlComponents> result;
    const auto fail = [&](std::string message) {
        result.error = {ErrorCode::InvalidUrl, std::move(message)};
        return result;
    };
    // Only the scheme test uses the UTF-8 copy; both prefixes are ASCII, so the offset rest is
    // also the right UTF-16 index into url.
    const std::string narrow = Utf16ToUtf8(url);
    UrlComponents parts;
    std::size_t rest = 0;
    if (StartsWithNoCase(narrow, "http://")) {
        parts.scheme = Scheme::Http;
        parts.port = 80;
        rest = 7;
    } else if (StartsWithNoCase(narrow, "https://")) {
        parts.scheme = Scheme::Https;
        parts.port = 443;
        rest = 8;
    } else {
        return fail("not an http or https address");
    }
    const std::u16string_view afterScheme = url.substr(rest);
    // The authority runs to the first '/', '?' or '#'; everything from there on is the tail, which
    // is empty when none occurs.
    const std::size_t authorityEnd = afterScheme.find_first_of(u"/?#");
    std::u16string_view authority = afterScheme.substr(0, authorityEnd);
    const std::u16string_view tail = authorityEnd == std::u16string_view::npos
                                         ? std::u16string_view{}
                                         : afterScheme.substr(authorityEnd);
    // User information before the last '@' is discarded, so "u:p@host:81" leaves "host:81".
    if (const auto at = authority.rfind(u'@'); at != std::u16string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::u16string_view host = authority;
    std::u16string_view port;
    // A bracketed IPv6 host keeps its brackets, and only a ':' may follow the closing one;
    // "[::1]:8080" gives host "[::1]" and port "8080".
    if (!authority.empty() && authority.front() == u'[') {
        const auto close = authority.find(u']');
        if (close == std::u16string_view::npos) return fail("unclosed IPv6 address");
        host = authority.substr(0, close + 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != u':') return fail("text after the IPv6 address");
            port = after.substr(1);
        }
    } else if (const auto colon = authority.rfind(u':'); colon != std::u16string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return fail("no host");
    if (!port.empty()) {
        // The port must be all digits in 1..65535, checked while accumulating so a long digit
        // string cannot overflow value; "65536" fails on its last digit and "0" fails after the
        // loop.
        unsigned value = 0;
        for (char16_t c : port) {
            if (c < u'0' || c > u'9') return fail("bad port");
            value = value * 10 + (c - u'0');
            if (value > 65535) return fail("bad port");
        }
        if (value == 0) return fail("bad port");
        parts.port = static_cast<std::uint16_t>(value);
    }
    parts.host = std::u16string(host);
    // The path ends at the first '?' or '#' of the tail, and that character and the rest go to
    // extra; "/a?b#c" gives path "/a" and extra "?b#c".
    const std::size_t extraStart = tail.find_first_of(u"?#");
    parts.path = std::u16string(tail.substr(0, extraStart));
    if (extraStart != std::u16string_view::npos)
        parts.extra = std::u16string(tail.substr(extraStart));
    result.value = std::move(parts);
    return result;
}

// Only a named-proxy session keeps a proxy list, converted to UTF-8; other access types ignore
// proxyList. A list of only spaces and tabs is refused.
Result<HttpSession> HttpSession::Open(AccessType access, std::u16string_view proxyList) {
    Result<HttpSession> result;
    if (Faulted(TransportOperation::OpenSession)) {
        result.error = InjectedFault();
        return result;
    }
    HttpSession session;
    session.access_ = access;
    if (access == AccessType::NamedProxy) {
        session.proxyList_ = Utf16ToUtf8(proxyList);
        if (TrimBlanks(session.proxyList_).empty()) {
            result.error = {ErrorCode::InvalidArgument, "a named proxy needs a proxy name"};
            return result;
        }
    }
    result.value = std::move(session);
    return result;
}

// Picks the proxy for one scheme from entries separated by ';', space or tab: a "scheme=proxy"
// entry for the wanted scheme wins wherever it stands, else the first entry without '='.
// "b:8080;https=a:443" gives "a:443" for https and "b:8080" for http. Returns empty when no named
// proxy is used or nothing matches.
std::string HttpSession::ProxyFor(Scheme scheme) const {
    if (access_ != AccessType::NamedProxy) return {};
    const std::string_view wanted = scheme == Scheme::Https ? "https" : "http";
    std::string generic;
    std::string_view list = proxyList_;
    while (!list.empty()) {
        const auto end = list.find_first_of("; \t");
        const std::string_view entry = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        if (entry.empty()) continue;
        if (const auto eq = entry.find('='); eq != std::string_view::npos) {
            if (EqualNoCase(entry.substr(0, eq), wanted)) return std::string(entry.substr(eq + 1));
        } else if (generic.empty()) {
            generic = std::string(entry);
        }
    }
    return generic;
}

// Records a copy of the session, the host as UTF-8 and the port; no network activity happens here.
// A port of 0 is replaced by the scheme default in HttpRequest::Open.
Result<HttpConnection> HttpConnection::Connect(const HttpSession& session, std::u16string_view host,
                                               std::uint16_t port) {
    Result<HttpConnection> result;
    if (Faulted(TransportOperation::Connect)) {
        result.error = InjectedFault();
        return result;
    }
    if (host.empty()) {
        result.error = {ErrorCode::InvalidArgument, "no host"};
        return result;
    }
    HttpConnection connection;
    connection.session_ = session;
    connection.host_ = Utf16ToUtf8(host);
    connection.port_ = port;
    result.value = std::move(connection);
    return result;
}

// ----------------------------------------------------------------------------------------------
// Request

struct HttpRequest::Impl {
    // Declared before the multi handle: removed from it (in the destructor) before either goes.
    detail::CurlHandle easy;
    std::unique_ptr<CURLM, MultiDeleter> multi;
    TransferLimits limits;  // the opening thread's, taken when the request opens

    // Settings, applied when the request is sent.
    std::string url;
    std::string verb;
    std::string proxy;
    bool proxyFromEnvironment = false;
    // Time-outs in milliseconds, 0 meaning no limit; resolveMs only extends the connect limit in
    // Send, and sendMs and receiveMs bound idle time in Pump once connected.
    int connectMs = 60000;
    int resolveMs = 0;
    int receiveMs = 30000;
    int sendMs = 30000;
    bool cookies = true;
    bool followRedirects = true;
    std::string user, password, proxyUser, proxyPassword;
    // Header lines in sending order, after AddHeaders has merged any replacements.
    std::vector<HeaderLine> headers;
    // Copy of the request body taken in Send; CURLOPT_POSTFIELDS points into it for the whole
    // transfer, so it must not change afterwards.
    std::vector<std::uint8_t> body;

    // Send moves Opened to Sent, and ReceiveResponse moves Sent to Received; setters work only
    // while Opened.
    enum class State { Opened, Sent, Received } state = State::Opened;
    // Whether easy is attached to multi, so that Finish and the destructor detach it at most once.
    bool inMulti = false;
    // Set by PrereqCallback once a connection is ready for the request; Send waits for it, and
    // Pump counts idle time only after it.
    bool connected = false;
    // done latches the first outcome passed to Finish; later Finish calls are ignored.
    bool done = false;
    Error finalError;  // valid once done

    // Response: the block being received, the last complete one and whether it is final.
    std::string currentBlock;
    // lastBlock holds the latest complete non-1xx header block with CRLF line ends and the closing
    // blank line; lastCode is its status.
    std::string lastBlock;
    int lastCode = 0;
    bool finalHeaders = false;
    // Counts redirect responses treated as followed, capped at kMaxRedirects.
    int redirectsSeen = 0;

    // Received body bytes not yet read; the unread part starts at pendingOffset.
    std::vector<std::uint8_t> pending;
    std::size_t pendingOffset = 0;
    // True while OnBody has asked libcurl to pause; Resume clears it.
    bool paused = false;
    std::uint64_t bodyBytes = 0;  // of the final response, kept or not
    bool bodyCut = false;         // ended at limits.maxBodyBytes on purpose
    bool bodyTooLarge = false;    // longer than limits.maxBodyBytes
    bool redirectRefused = false;

    // Time of the last sign of progress (connection, upload, header or body data); Pump compares
    // it with the send or receive time-out.
    Clock::time_point lastActivity = Clock::now();
    // Last upload count seen, so that only a change in it counts as activity.
    curl_off_t lastUploaded = 0;
    bool uploaded = false;  // the whole request body went out, or the answer began

    ~Impl() {
        if (inMulti) curl_multi_remove_handle(multi.get(), easy.get());
    }

    std::size_t Available() const { return pending.size() - pendingOffset; }

    // Ends the transfer once: the first error or success recorded wins, and the easy handle leaves
    // the multi handle so later Pump calls do no more work.
    void Finish(Error error) {
        if (done) return;
        done = true;
        finalError = std::move(error);
        if (inMulti) {
            curl_multi_remove_handle(multi.get(), easy.get());
            inMulti = false;
        }
    }

    // Scans a stored block line by line for a Location field with a value. Lines keep their
    // trailing '\r', because the block is split on '\n' and TrimBlanks leaves '\r', so a value of
    // just "\r" counts as empty.
    bool HasLocation(std::string_view block) const {
        std::size_t start = 0;
        while (start < block.size()) {
            std::size_t end = block.find('\n', start);
            if (end == std::string_view::npos) end = block.size();
            const std::string_view line = block.substr(start, end - start);
            if (StartsWithNoCase(line, "location:") && !TrimBlanks(line.substr(9)).empty() &&
                TrimBlanks(line.substr(9)) != "\r") {
                return true;
            }
            start = end + 1;
        }
        return false;
    }

    // False ends the transfer.
    bool OnHeaderLine(std::string_view raw) {
        // Any header line is activity, and its arrival means the request is out, which switches
        // Pump to the receive time-out.
        lastActivity = Clock::now();
        uploaded = true;
        // Checked on every raw line while redirects are followed; returning false makes libcurl
        // fail the transfer, and Outcome then reports the refusal.
        if (followRedirects && easy.DowngradingRedirect(raw)) {
            redirectRefused = true;
            return false;
        }
        std::string line(raw);
        // libcurl hands over each line with its line end; the end is stripped here and a uniform
        // CRLF is added back when the line is stored.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A status line starts a new block, discarding any partial one.
        if (StartsWithNoCase(line, "HTTP/")) {
            currentBlock = line + "\r\n";
            return true;
        }
        if (!line.empty()) {
            currentBlock += line + "\r\n";
            return true;
        }
        // The blank line ends a response's headers.
        currentBlock += "\r\n";
        const int code = ParseStatusCode(currentBlock);
        // Interim 1xx responses such as 100 Continue are dropped, so lastBlock never holds one.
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
                              HasLocation(lastBlock) && redirectsSeen < kMaxRedirects;
        // A followed redirect's block stays in lastBlock until the next response completes;
        // otherwise this block is the answer ReceiveResponse waits for. With redirects on, a 302
        // with Location followed by a 200 leaves redirectsSeen at 1, and the 200 sets
        // finalHeaders.
        if (followed) {
            ++redirectsSeen;
        } else {
            finalHeaders = true;
        }
        return true;
    }

    // Buffers body data for Read. The pause check comes first: once 2 MiB wait unread, the chunk
    // is refused with a pause, and libcurl delivers it again after Resume, so nothing is lost or
    // counted twice.
    std::size_t OnBody(const char* data, std::size_t size) {
        lastActivity = Clock::now();
        if (Available() >= kMaxPending) {
            paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        std::size_t keep = size;
        // With maxBodyBytes 1000, 900 already taken and a 300-byte chunk, truncation keeps 100 and
        // ends the transfer cleanly; without truncation the transfer fails as too large and none
        // of the chunk is kept.
        if (limits.maxBodyBytes > 0 && bodyBytes + size > limits.maxBodyBytes) {
            if (!limits.truncateBody) {
                bodyTooLarge = true;
                return 0;
            }
            keep = static_cast<std::size_t>(limits.maxBodyBytes - bodyBytes);
            bodyCut = true;
        }
        // A failed append returns 0, which libcurl treats as a write error.
        if (keep > 0 && !Keep(data, keep)) return 0;
        bodyBytes += keep;
        // Taking less than libcurl handed over ends the transfer; Pump sees bodyCut.
        return bodyCut ? 0 : size;
    }

    bool Keep(const char* data, std::size_t size) {
        // Once everything has been read, the vector is reused from its start, so pending does not
        // grow across reads.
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

    // Maps the end of the transfer to an error. A deliberate cut is success; the body limit, a
    // refused redirect and a stop request come before libcurl's own code.
    // CURLE_ABORTED_BY_CALLBACK caused by the stop flag becomes Aborted, and anything else goes to
    // ResultError.
    Error Outcome(CURLcode code) const {
        if (bodyCut) return {};
        if (bodyTooLarge) {
            return {ErrorCode::BodyTooLarge,
                    "body longer than " + std::to_string(limits.maxBodyBytes) + " bytes"};
        }
        if (redirectRefused) return {ErrorCode::RedirectRefused, "redirect from https to http"};
        if (code == CURLE_ABORTED_BY_CALLBACK && StopRequested())
            return {ErrorCode::Aborted, "stopped"};
        return easy.ResultError(code);
    }

    // Runs the transfer until ready() holds or it ends.
    template <typename Ready>
    void Pump(Ready ready) {
        // Resetting activity on entry means time spent between calls, while the caller handles
        // data, never counts against the time-outs.
        lastActivity = Clock::now();
        while (!ready() && !done) {
            // The stop flag is checked each round, about 100 ms apart at most given the poll
            // below.
            if (StopRequested()) {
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
            // Drains every completion message; only the one for this request's handle ends it.
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
                    Finish(Outcome(message->data.result));
                }
            }
            if (ready() || done) break;
            // The send time-out bounds pauses until the request is out, the receive one after.
            const int limit = state == State::Opened ? 0 : (uploaded ? receiveMs : sendMs);
            // Idle time counts only once connected; before that, the connect limit passed through
            // ApplyCommon applies. With receiveMs 30000 and 31 s since the last header or body
            // byte, the transfer ends with Timeout.
            if (connected && limit > 0 &&
                Clock::now() - lastActivity > std::chrono::milliseconds(limit)) {
                Finish({ErrorCode::Timeout, uploaded
                                                ? "no data for longer than the receive time-out"
                                                : "no progress for longer than the send time-out"});
                break;
            }
            // Short waits keep the stop flag and the idle time-out responsive.
            curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
            // Called after every wait, so the opening thread's hook runs roughly every 100 ms
            // while the caller is blocked.
            if (limits.whileWaiting) limits.whileWaiting();
        }
    }

    // Unpauses only once unread data has fallen below half of kMaxPending (1 MiB), so a reader
    // taking small pieces does not toggle the pause on every Read.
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

namespace {

// libcurl's header callback: returning the full length accepts a line, and 0 aborts the transfer.
std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* user) {
    return static_cast<HttpRequest::Impl*>(user)->OnHeaderLine(std::string_view(data, size * count))
               ? size * count
               : 0;
}

// Passes OnBody's count through unchanged: the full size, 0 to fail, or CURL_WRITEFUNC_PAUSE.
std::size_t BodyCallback(char* data, std::size_t size, std::size_t count, void* user) {
    return static_cast<HttpRequest::Impl*>(user)->OnBody(data, size * count);
}

// Only a changed upload count counts as activity, since libcurl calls this often even while idle.
// Reaching the body size after connecting marks the request as out. A nonzero return on stop makes
// libcurl end with CURLE_ABORTED_BY_CALLBACK.
int ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* impl = static_cast<HttpRequest::Impl*>(user);
    if (ulnow != impl->lastUploaded) {
        impl->lastUploaded = ulnow;
        impl->lastActivity = Clock::now();
    }
    if (impl->connected && ulnow >= static_cast<curl_off_t>(impl->body.size())) {
        impl->uploaded = true;
    }
    return StopRequested() ? 1 : 0;
}

// Runs once a connection is set up, before the request goes out; marking the request connected
// ends Send's wait.
int PrereqCallback(void* user, char*, char*, int, int) {
    auto* impl = static_cast<HttpRequest::Impl*>(user);
    impl->connected = true;
    impl->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

}  // namespace

HttpRequest::HttpRequest(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Impl sits behind a unique_ptr, so moving an HttpRequest leaves the Impl at the address the
// libcurl callbacks hold.
HttpRequest::HttpRequest(HttpRequest&&) noexcept = default;
HttpRequest& HttpRequest::operator=(HttpRequest&&) noexcept = default;
HttpRequest::~HttpRequest() = default;

// Builds the full URL from the connection and object name and snapshots the calling thread's
// transfer limits; nothing is sent yet.
Result<HttpRequest> HttpRequest::Open(const HttpConnection& connection, std::u16string_view verb,
                                      std::u16string_view objectName, bool secure) {
    Result<HttpRequest> result;
    if (Faulted(TransportOperation::OpenRequest)) {
        result.error = InjectedFault();
        return result;
    }
    if (verb.empty()) {
        result.error = {ErrorCode::InvalidArgument, "no verb"};
        return result;
    }
    auto impl = std::make_unique<Impl>();
    Error created;
    impl->easy = detail::CurlHandle::Create(created);
    impl->multi.reset(curl_multi_init());
    // Both handles must exist; on failure the result carries no value and the partly built Impl is
    // freed.
    if (!impl->easy || !impl->multi) {
        result.error = {ErrorCode::Internal, "could not create transfer handles"};
        return result;
    }
    impl->limits = ThreadTransferLimits();
    impl->verb = Utf16ToUtf8(verb);
    // Port 0 falls back to the scheme default: 443 when secure, else 80.
    const std::uint16_t port = connection.port_ != 0 ? connection.port_ : (secure ? 443 : 80);
    std::string host = connection.host_;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    impl->url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) +
                EncodeObjectName(objectName);
    // The proxy is chosen per scheme from the session's list.
    impl->proxy = connection.session_.ProxyFor(secure ? Scheme::Https : Scheme::Http);
    impl->proxyFromEnvironment = connection.session_.ProxyFromEnvironment();
    result.value = HttpRequest(std::move(impl));
    return result;
}

// All four values are checked before the state, so a value below -1 is refused even after Send.
// SetTimeouts(-1, 0, 5000, 30000) stores 0, 0, 5000 and 30000.
Error HttpRequest::SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    if (Faulted(TransportOperation::SetTimeouts)) return InjectedFault();
    if (resolveMs < -1 || connectMs < -1 || sendMs < -1 || receiveMs < -1) {
        return {ErrorCode::InvalidArgument, "negative time-out"};
    }
    if (impl_->state != Impl::State::Opened) return {ErrorCode::WrongState, "already sent"};
    // -1 and 0 both mean no limit.
    impl_->resolveMs = std::max(resolveMs, 0);
    impl_->connectMs = std::max(connectMs, 0);
    impl_->sendMs = std::max(sendMs, 0);
    impl_->receiveMs = std::max(receiveMs, 0);
    return {};
}

// The user name must be non-empty, but an empty password is accepted. Server and proxy credentials
// are kept apart and are used as Basic authentication in Send.
Error HttpRequest::SetCredentials(AuthTarget target, std::u16string_view user,
                                  std::u16string_view password) {
    if (Faulted(target == AuthTarget::Server ? TransportOperation::SetServerCredentials
                                             : TransportOperation::SetProxyCredentials)) {
        return InjectedFault();
    }
    if (user.empty()) return {ErrorCode::InvalidArgument, "no user name"};
    if (impl_->state != Impl::State::Opened) return {ErrorCode::WrongState, "already sent"};
    // Credentials travel as code-page-936 bytes, like every other text of the tool.
    if (target == AuthTarget::Server) {
        impl_->user = Utf16ToText(user);
        impl_->password = Utf16ToText(password);
    } else {
        impl_->proxyUser = Utf16ToText(user);
        impl_->proxyPassword = Utf16ToText(password);
    }
    return {};
}

// Only records the choice; when it is set, Send turns on libcurl's in-memory cookie engine.
Error HttpRequest::SetCookieHandling(bool enabled) {
    if (Faulted(TransportOperation::SetCookieHandling)) return InjectedFault();
    if (impl_->state != Impl::State::Opened) return {ErrorCode::WrongState, "already sent"};
    impl_->cookies = enabled;
    return {};
}

// Only records the choice; it decides libcurl's FOLLOWLOCATION and whether OnHeaderLine passes
// over a 3xx with Location.
Error HttpRequest::SetFollowRedirects(bool follow) {
    if (Faulted(TransportOperation::SetFollowRedirects)) return InjectedFault();
    if (impl_->state != Impl::State::Opened) return {ErrorCode::WrongState, "already sent"};
    impl_->followRedirects = follow;
    return {};
}

// Parses the whole block before changing anything, so a bad line leaves the stored headers as they
// were.
Error HttpRequest::AddHeaders(std::u16string_view block, bool replace) {
    if (Faulted(TransportOperation::AddHeaders)) return InjectedFault();
    if (impl_->state != Impl::State::Opened) return {ErrorCode::WrongState, "already sent"};
    const std::string text = Utf16ToText(block);
    std::vector<HeaderLine> parsed;
    std::size_t start = 0;
    // Lines are split on CRLF; '<=' lets a last line without CRLF through, and blank lines are
    // skipped.
    while (start <= text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 2;
        if (TrimBlanks(line).empty()) continue;
        // A lone CR or LF inside a line is refused.
        if (line.find_first_of("\r\n") != std::string_view::npos) {
            return {ErrorCode::InvalidArgument, "bare line break in a header line"};
        }
        const auto colon = line.find(':');
        const std::string_view name = colon == std::string_view::npos
                                          ? std::string_view{}
                                          : TrimBlanks(line.substr(0, colon));
        if (name.empty()) {
            return {ErrorCode::InvalidArgument, "header line without a name: " + std::string(line)};
        }
        parsed.push_back({std::string(name), std::string(TrimBlanks(line))});
    }
    // With replace, an existing header of the same name in any case is overwritten, or removed
    // when the new value is empty. Without replace, or when nothing matches, the line is appended,
    // even as a duplicate. With replace, "Accept:" removes a stored Accept line.
    for (HeaderLine& header : parsed) {
        auto existing =
            std::find_if(impl_->headers.begin(), impl_->headers.end(),
                         [&](const HeaderLine& h) { return EqualNoCase(h.name, header.name); });
        if (replace && existing != impl_->headers.end()) {
            const std::string_view value =
                TrimBlanks(std::string_view(header.line).substr(header.line.find(':') + 1));
            if (value.empty()) {
                impl_->headers.erase(existing);
            } else {
                *existing = std::move(header);
            }
        } else {
            impl_->headers.push_back(std::move(header));
        }
    }
    return {};
}

// Applies every stored setting to the easy handle, attaches it to the multi handle and pumps until
// the connection is ready; it does not wait for the body to go out or for any answer.
Error HttpRequest::Send(std::span<const std::uint8_t> body) {
    if (Faulted(TransportOperation::Send)) return InjectedFault();
    Impl& r = *impl_;
    if (r.state != Impl::State::Opened) return {ErrorCode::WrongState, "already sent"};
    // The state moves before any setup, so a second Send is refused even when this one fails.
    r.state = Impl::State::Sent;
    CURL* e = r.easy.get();
    // Two limits near the int maximum add up past it: sum in 64 bits (clamped by ApplyCommon).
    const std::int64_t connectLimit =
        std::int64_t{r.connectMs} + (r.connectMs > 0 ? std::int64_t{r.resolveMs} : 0);
    r.easy.ApplyCommon(r.url,
                       {.connectTimeout = std::chrono::milliseconds(connectLimit),
                        .deadline = r.limits.deadline,
                        .maxAnnouncedBody = r.limits.truncateBody ? 0 : r.limits.maxBodyBytes,
                        .proxyFromEnvironment = r.proxyFromEnvironment});
    r.easy.Set(CURLOPT_URL, r.url.c_str());
    // PATH_AS_IS keeps "/../" and "/./" in the encoded object name as given instead of letting
    // libcurl squash them.
    r.easy.Set(CURLOPT_PATH_AS_IS, 1L);
    r.easy.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    r.easy.Set(CURLOPT_BUFFERSIZE, kBufferSize);
    if (!r.proxy.empty()) {
        r.easy.Set(CURLOPT_PROXY, r.proxy.c_str());
        // Only with a proxy: the proxy's CONNECT reply headers are kept away from HeaderCallback,
        // so blocks hold only the server's responses.
        r.easy.Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    }
    if (!r.user.empty()) {
        r.easy.Set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        r.easy.Set(CURLOPT_USERNAME, r.user.c_str());
        r.easy.Set(CURLOPT_PASSWORD, r.password.c_str());
    }
    if (!r.proxyUser.empty()) {
        r.easy.Set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        r.easy.Set(CURLOPT_PROXYUSERNAME, r.proxyUser.c_str());
        r.easy.Set(CURLOPT_PROXYPASSWORD, r.proxyPassword.c_str());
    }
    // An empty cookie file name turns on libcurl's cookie engine for this handle without reading
    // any file.
    if (r.cookies) r.easy.Set(CURLOPT_COOKIEFILE, "");
    r.easy.Set(CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);

    // Method and body.
    r.body.assign(body.begin(), body.end());
    const bool hasBody = !r.body.empty();
    const auto setBody = [&] {
        // The size is set explicitly so that binary bodies containing zero bytes go out whole; an
        // empty body gets "" with size 0.
        r.easy.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        r.easy.Set(CURLOPT_POSTFIELDS,
                   r.body.empty() ? "" : reinterpret_cast<const char*>(r.body.data()));
    };
    // HEAD asks for no body, a bodiless GET stays a plain GET, and POST sends the body. Any other
    // verb, or a GET with a body, goes out as a custom method. Non-GET custom verbs always get a
    // body, so PUT with no data sends a zero-length one.
    if (r.verb == "HEAD") {
        r.easy.Set(CURLOPT_NOBODY, 1L);
    } else if (r.verb == "GET" && !hasBody) {
        r.easy.Set(CURLOPT_HTTPGET, 1L);
    } else if (r.verb == "POST") {
        r.easy.Set(CURLOPT_POST, 1L);
        setBody();
    } else {
        r.easy.Set(CURLOPT_CUSTOMREQUEST, r.verb.c_str());
        if (hasBody || r.verb != "GET") setBody();
    }

    // Header lines: ours as given; keep libcurl from adding Accept, Expect or a form type.
    std::vector<std::string> lines;
    const auto append = [&](std::string line) { lines.push_back(std::move(line)); };
    const auto has = [&](std::string_view name) {
        return std::any_of(r.headers.begin(), r.headers.end(),
                           [&](const HeaderLine& h) { return EqualNoCase(h.name, name); });
    };
    for (const HeaderLine& header : r.headers) {
        const std::string_view value =
            TrimBlanks(std::string_view(header.line).substr(header.line.find(':') + 1));
        // "Name:" alone would tell libcurl to drop the header; "Name;" sends it empty.
        append(value.empty() ? header.name + ";" : header.line);
    }
    // An empty "Name:" line stops libcurl adding its own Accept, Expect (100-continue) or form
    // Content-Type when the caller gave none.
    if (!has("Accept")) append("Accept:");
    if (!has("Expect")) append("Expect:");
    if (!has("Content-Type")) append("Content-Type:");
    r.easy.SetHeaders(lines);

    // All four callbacks receive a pointer to this Impl, which stays valid as long as the request
    // object exists.
    r.easy.Set(CURLOPT_HEADERFUNCTION, &HeaderCallback);
    r.easy.Set(CURLOPT_HEADERDATA, static_cast<void*>(&r));
    r.easy.Set(CURLOPT_WRITEFUNCTION, &BodyCallback);
    r.easy.Set(CURLOPT_WRITEDATA, static_cast<void*>(&r));
    r.easy.Set(CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
    r.easy.Set(CURLOPT_XFERINFODATA, static_cast<void*>(&r));
    r.easy.Set(CURLOPT_PREREQFUNCTION, &PrereqCallback);
    r.easy.Set(CURLOPT_PREREQDATA, static_cast<void*>(&r));

    // Errors from the Set calls above are collected in the handle; the first one goes through
    // Finish so that finalError matches the return.
    if (!r.easy.SetupError().ok()) {
        r.Finish(r.easy.SetupError());
        return r.finalError;
    }
    if (curl_multi_add_handle(r.multi.get(), e) != CURLM_OK) {
        r.Finish({ErrorCode::Internal, "could not start the transfer"});
        return r.finalError;
    }
    // Set only after a successful add, so Finish and the destructor remove the handle only when it
    // is attached.
    r.inMulti = true;
    r.Pump([&] { return r.connected; });
    // Not connected after pumping means the transfer ended or was stopped; an ended transfer
    // without an error is still reported as SendFailed.
    if (!r.connected) {
        return r.finalError.ok() ? Error{ErrorCode::SendFailed, "no connection"} : r.finalError;
    }
    return {};
}

// Pumps until the final header block completes. A transfer that ended cleanly with a stored block
// also counts, as when the last block looked like a followed 3xx but no further response came.
Error HttpRequest::ReceiveResponse() {
    if (Faulted(TransportOperation::ReceiveResponse)) return InjectedFault();
    Impl& r = *impl_;
    if (r.state != Impl::State::Sent) return {ErrorCode::WrongState, "not sent"};
    r.Pump([&] { return r.finalHeaders; });
    const bool answered = r.finalHeaders || (r.done && r.finalError.ok() && !r.lastBlock.empty());
    if (!answered) {
        return r.finalError.ok() ? Error{ErrorCode::ReceiveFailed, "no response"} : r.finalError;
    }
    r.state = Impl::State::Received;
    return {};
}

// A count of 0 with success means the body ended cleanly. When the body broke off, count is 1 even
// though nothing is buffered, so the caller's Read returns the stored error.
Error HttpRequest::QueryDataAvailable(std::size_t& count) {
    Impl& r = *impl_;
    count = 0;
    if (r.state != Impl::State::Received) return {ErrorCode::WrongState, "no response"};
    r.Pump([&] { return r.Available() > 0; });
    if (r.Available() > 0) {
        count = r.Available();
    } else if (!r.finalError.ok()) {
        // The body broke off: announce one more byte so that the reader's next Read reports it.
        count = 1;
    }
    return {};
}

// Waits for at least one buffered byte, copies up to buffer.size() of them and may unpause the
// transfer; an empty buffer returns at once without waiting.
Error HttpRequest::Read(std::span<std::uint8_t> buffer, std::size_t& read) {
    read = 0;
    if (Faulted(TransportOperation::Read)) return InjectedFault();
    Impl& r = *impl_;
    if (r.state != Impl::State::Received) return {ErrorCode::WrongState, "no response"};
    if (buffer.empty()) return {};
    r.Pump([&] { return r.Available() > 0; });
    if (r.Available() == 0) return r.finalError;  // none at the clean end of the body
    read = std::min(buffer.size(), r.Available());
    std::memcpy(buffer.data(), r.pending.data() + r.pendingOffset, read);
    r.pendingOffset += read;
    // Resets the buffer once it is fully read, so its memory is reused from the start.
    if (r.pendingOffset == r.pending.size()) {
        r.pending.clear();
        r.pendingOffset = 0;
    }
    r.Resume();
    return {};
}

// Returns lastBlock as UTF-16 bytes. When the buffer is too small, size reports the bytes needed
// and the call fails; an empty block still needs 2 bytes for a single zero unit.
Error HttpRequest::QueryRawHeaders(std::span<std::uint8_t> buffer, std::size_t& size) const {
    if (Faulted(TransportOperation::QueryRawHeaders)) return InjectedFault();
    const Impl& r = *impl_;
    if (r.state != Impl::State::Received) return {ErrorCode::WrongState, "no response"};
    const ByteBuffer wide = AnsiToUtf16(r.lastBlock);  // ends with its zero unit
    const std::size_t needed = wide.empty() ? 2 : wide.size();
    if (buffer.size() < needed) {
        size = needed;
        return {ErrorCode::InvalidArgument, "buffer too small"};
    }
    // Zeroing the needed range first means the empty case writes the two-byte terminator.
    std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(needed), 0);
    std::copy(wide.begin(), wide.end(), buffer.begin());
    size = needed;
    return {};
}

// Bytes of the final header block as stored, with CRLF ends; empty before any response.
std::string HttpRequest::RawHeaders() const { return impl_->lastBlock; }

// 0 until a non-1xx block has completed; after a followed redirect it holds that redirect's code
// until the next block ends.
int HttpRequest::StatusCode() const { return impl_->lastCode; }

// Known only after ReceiveResponse; libcurl's -1 for an unannounced length becomes no value.
std::optional<std::uint64_t> HttpRequest::ContentLength() const {
    std::optional<std::uint64_t> length;
    curl_off_t announced = -1;
    if (impl_->state == Impl::State::Received &&
        curl_easy_getinfo(impl_->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
            CURLE_OK &&
        announced >= 0) {
        length = static_cast<std::uint64_t>(announced);
    }
    return length;
}

// Sets this operation's bit for the current thread, and the destructor clears it, so the fault
// lasts while the object is in scope.
ScopedTransportFault::ScopedTransportFault(TransportOperation operation) : operation_(operation) {
    injectedFaults |= FaultBit(operation_);
}

ScopedTransportFault::~ScopedTransportFault() { injectedFaults &= ~FaultBit(operation_); }

}  // namespace qubrelo::http
