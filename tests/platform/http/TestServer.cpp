#include "tests/platform/http/TestServer.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tests/platform/http/Loopback.h"
#include "tests/platform/http/ServerTls.h"

namespace qubrelo::testing {

namespace {

using Clock = std::chrono::steady_clock;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

using loopback::Socket;

// One accepted connection, plain or TLS.
class Connection {
  public:
    Connection(Socket socket, ServerTls* tls, const std::atomic<bool>& stop)
        : socket_(std::move(socket)), stop_(stop) {
        if (tls != nullptr) {
            tls_ = tls->Accept(socket_);
            ok_ = tls_ != nullptr;
        }
    }
    ~Connection() {
        if (tls_ && !reset_) tls_->Shutdown();
    }

    bool ok() const { return ok_; }
    bool stopping() const { return stop_.load(); }

    // Waits up to ms for readable data; false on time-out or stop.
    bool WaitReadable(int ms) {
        if (tls_ && tls_->Pending()) return true;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!stop_.load()) {
            if (loopback::WaitReadable(socket_, 50)) return true;
            if (Clock::now() >= end) return false;
        }
        return false;
    }

    // >0 bytes, 0 closed, -1 error.
    long Receive(char* buffer, std::size_t size) {
        return tls_ ? tls_->Receive(buffer, size) : loopback::Receive(socket_, buffer, size);
    }

    bool SendAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const long n = tls_ ? tls_->Send(bytes.data(), bytes.size())
                                : loopback::Send(socket_, bytes.data(), bytes.size());
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void Reset() {
        reset_ = true;
        loopback::ResetOnClose(socket_);
    }

  private:
    Socket socket_;
    std::unique_ptr<TlsConnection> tls_;  // before the socket closes, its connection ends
    const std::atomic<bool>& stop_;
    bool ok_ = true;
    bool reset_ = false;
};

bool ReadRequest(Connection& c, RecordedRequest& request) {
    std::string data;
    char buffer[16384];
    std::size_t headEnd;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (!c.WaitReadable(1000)) {
            if (c.stopping() || Clock::now() > deadline) return false;
            continue;
        }
        const long n = c.Receive(buffer, sizeof buffer);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    request.head = data.substr(0, headEnd + 4);
    std::istringstream lines(data.substr(0, headEnd + 2));
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    {
        std::istringstream first(line);
        first >> request.method >> request.target >> request.version;
    }
    std::size_t contentLength = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string value = Trim(std::string_view(line).substr(colon + 1));
        if (EqualNoCase(name, "Content-Length")) contentLength = std::stoul(value);
        request.headers.emplace_back(std::move(name), std::move(value));
    }
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < contentLength) {
        if (!c.WaitReadable(1000)) {
            if (c.stopping() || Clock::now() > deadline) return false;
            continue;
        }
        const long n = c.Receive(buffer, sizeof buffer);
        if (n <= 0) return false;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

void PlayReply(Connection& c, const Reply& reply, const std::atomic<bool>& stop) {
    for (const Reply::Step& step : reply.steps()) {
        switch (step.kind) {
            case Reply::Step::Kind::Bytes:
                if (!c.SendAll(step.bytes)) return;
                break;
            case Reply::Step::Kind::Generated: {
                std::string chunk;
                for (std::uint64_t sent = 0; sent < step.size;) {
                    const std::uint64_t n = std::min<std::uint64_t>(step.size - sent, 256 * 1024);
                    chunk.resize(n);
                    for (std::uint64_t i = 0; i < n; ++i)
                        chunk[i] = static_cast<char>(PatternByte(step.offset + sent + i));
                    if (stop.load() || !c.SendAll(chunk)) return;
                    sent += n;
                }
                break;
            }
            case Reply::Step::Kind::Pause: {
                const auto end = Clock::now() + step.pause;
                while (Clock::now() < end && !stop.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                break;
            }
            case Reply::Step::Kind::WaitFor: {
                const auto end = Clock::now() + step.pause;
                while (Clock::now() < end && !stop.load() &&
                       step.go.wait_for(std::chrono::milliseconds(10)) !=
                           std::future_status::ready) {
                }
                break;
            }
            case Reply::Step::Kind::Stall: {
                char buffer[4096];
                while (!stop.load()) {
                    if (c.WaitReadable(50) && c.Receive(buffer, sizeof buffer) <= 0) return;
                }
                return;
            }
            case Reply::Step::Kind::Reset:
                c.Reset();
                return;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (EqualNoCase(n, name)) return v;
    }
    return std::nullopt;
}

int RecordedRequest::HeaderCount(std::string_view name) const {
    return static_cast<int>(std::count_if(
        headers.begin(), headers.end(), [&](const auto& h) { return EqualNoCase(h.first, name); }));
}

bool RecordedRequest::AsksToKeepAlive() const {
    const std::optional<std::string> connection = Header("Connection");
    if (version == "HTTP/1.1") return !connection || !EqualNoCase(*connection, "close");
    return connection && EqualNoCase(*connection, "keep-alive");
}

Reply Reply::Http(int status, const std::string& reason, const std::string& body,
                  const HeaderList& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    bool hasLength = false, hasConnection = false, keepAlive = false;
    for (const auto& [name, value] : headers) {
        hasLength = hasLength || EqualNoCase(name, "Content-Length") ||
                    EqualNoCase(name, "Transfer-Encoding");
        hasConnection = hasConnection || EqualNoCase(name, "Connection");
        keepAlive =
            keepAlive || (EqualNoCase(name, "Connection") && EqualNoCase(value, "keep-alive"));
        head.append(name).append(": ").append(value).append("\r\n");
    }
    if (!hasLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (!hasConnection) head += "Connection: close\r\n";
    head += "\r\n";
    head += body;
    Reply reply = Raw(std::move(head));
    reply.keepsConnection_ = keepAlive;
    return reply;
}

Reply Reply::Generated(std::uint64_t size, int status, HeaderList headers) {
    headers.emplace_back("Content-Length", std::to_string(size));
    Reply reply = Http(status, status == 200 ? "OK" : "Status", {}, headers);
    Step step;
    step.kind = Step::Kind::Generated;
    step.size = size;
    reply.steps_.push_back(step);
    return reply;
}

Reply& Reply::ThenGenerated(std::uint64_t offset, std::uint64_t size) {
    Step step;
    step.kind = Step::Kind::Generated;
    step.offset = offset;
    step.size = size;
    steps_.push_back(step);
    return *this;
}

Reply GeneratedFile::Serve(const RecordedRequest& request, std::optional<std::uint64_t> cutAfter,
                           bool reset) const {
    std::uint64_t from = 0;
    const std::optional<std::string> range = request.Header("Range");
    if (rangeSupport && range && range->rfind("bytes=", 0) == 0 && range->back() == '-') {
        from = std::stoull(range->substr(6));
        if (from >= size) {
            return Reply::Http(416, "Range Not Satisfiable", {},
                               {{"Content-Range", "bytes */" + std::to_string(size)}});
        }
    }
    std::string head;
    if (from > 0) {
        head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
               "-" + std::to_string(size - 1) + "/" + std::to_string(size) + "\r\n";
    } else {
        head = "HTTP/1.1 200 OK\r\n";
    }
    head += "Content-Length: " + std::to_string(size - from) + "\r\nConnection: close\r\n\r\n";
    const std::uint64_t sent = cutAfter ? std::min(*cutAfter, size - from) : size - from;
    Reply reply = Reply::Raw(std::move(head));
    reply.ThenGenerated(from, sent);
    if (cutAfter && reset) reply.ThenReset();
    return reply;
}

Reply Reply::Raw(std::string bytes) {
    Reply reply;
    return std::move(reply.Then(std::move(bytes)));
}

Reply& Reply::Then(std::string bytes) {
    Step step;
    step.bytes = std::move(bytes);
    steps_.push_back(std::move(step));
    return *this;
}

Reply& Reply::ThenPause(std::chrono::milliseconds time) {
    Step step;
    step.kind = Step::Kind::Pause;
    step.pause = time;
    steps_.push_back(step);
    return *this;
}

Reply& Reply::ThenWaitFor(std::shared_future<void> go, std::chrono::milliseconds limit) {
    Step step;
    step.kind = Step::Kind::WaitFor;
    step.pause = limit;
    step.go = std::move(go);
    steps_.push_back(std::move(step));
    return *this;
}

Reply& Reply::ThenStall() {
    Step step;
    step.kind = Step::Kind::Stall;
    steps_.push_back(step);
    return *this;
}

Reply& Reply::ThenReset() {
    Step step;
    step.kind = Step::Kind::Reset;
    steps_.push_back(step);
    return *this;
}

// ---------------------------------------------------------------------------------------------

struct TestHttpServer::Impl {
    Handler handler;
    Options options;
    Socket listener;
    std::unique_ptr<ServerTls> tls;
    std::atomic<bool> stop{false};
    std::thread acceptor;
    mutable std::mutex mutex;  // guards requests and workers
    std::vector<RecordedRequest> requests;
    std::vector<std::thread> workers;
    std::atomic<std::size_t>* connections = nullptr;

    void Serve(Socket socket) {
        Connection connection(std::move(socket), tls.get(), stop);
        if (!connection.ok()) return;
        for (;;) {
            RecordedRequest request;
            if (!ReadRequest(connection, request)) return;
            {
                std::lock_guard lock(mutex);
                requests.push_back(request);
            }
            const Reply reply = handler(request);
            PlayReply(connection, reply, stop);
            if (!reply.keepsConnection() || stop.load()) return;
        }
    }

    void AcceptLoop() {
        while (!stop.load()) {
            Socket client = loopback::Accept(listener, 50);
            if (!client.valid()) continue;
            ++*connections;
            std::lock_guard lock(mutex);
            workers.emplace_back([this, s = std::move(client)]() mutable { Serve(std::move(s)); });
        }
    }
};

TestHttpServer::TestHttpServer(Handler handler) : TestHttpServer(std::move(handler), Options{}) {}

TestHttpServer::TestHttpServer(Handler handler, Options options) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->options = std::move(options);
    impl_->connections = &connections_;
    if (impl_->options.tls) impl_->tls = MakeServerTls(*impl_->options.tls);
    impl_->listener = loopback::Listen(0, port_);
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
    impl_->stop = true;
    impl_->acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(impl_->mutex);
        workers.swap(impl_->workers);
    }
    for (std::thread& t : workers) t.join();
}

std::string TestHttpServer::Url(std::string_view path) const {
    return std::string(impl_->options.tls ? "https://" : "http://") + HostPort() +
           std::string(path);
}

std::string TestHttpServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> TestHttpServer::Requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t TestHttpServer::RequestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}

// ---------------------------------------------------------------------------------------------

std::uint16_t FreeLoopbackPort() {
    std::uint16_t port = 0;
    loopback::Listen(0, port);
    return port;
}

bool WaitForListening(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (loopback::Connect(port).valid()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace qubrelo::testing
