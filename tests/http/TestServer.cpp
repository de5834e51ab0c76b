#include "tests/http/TestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The process environment, passed to posix_spawnp so children inherit it unchanged.
extern char** environ;

namespace qubrelo::testing {

namespace {

using Clock = std::chrono::steady_clock;

// ASCII-only lowering that ignores the locale. Header names and the Connection value are compared
// with it.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// Drops leading spaces and tabs, and trailing spaces, tabs and CR. Header values pass through this
// before they are stored.
std::string Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

// Move-only owner of a descriptor, where -1 means empty. Close sets fd_ to -1 before closing, so a
// second Close or a moved-from destructor does nothing.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // The self-move check keeps a.operator=(std::move(a)) from closing the descriptor it is about
    // to keep.
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

  private:
    int fd_ = -1;
};

struct SslCtxDeleter {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslDeleter {
    void operator()(SSL* s) const { SSL_free(s); }
};

// Port 0 asks the kernel for a free port, and getsockname reports the chosen one into boundPort.
// SO_REUSEADDR lets a recently used port be bound again. Any failure of socket, bind or listen
// throws.
Socket ListenLoopback(std::uint16_t port, std::uint16_t& boundPort) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0) throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.get(), 64) != 0) {
        throw std::runtime_error(std::string("bind/listen failed: ") + std::strerror(errno));
    }
    socklen_t length = sizeof address;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &length);
    boundPort = ntohs(address.sin_port);
    return s;
}

// One accepted connection, plain or TLS.
class Connection {
  public:
    // With a TLS context, the handshake runs here with a 10-second receive limit, and the limit is
    // then cleared so later reads wait as long as the callers choose. A plain connection is ok
    // from the start.
    Connection(Socket socket, SSL_CTX* tls, const std::atomic<bool>& stop)
        : socket_(std::move(socket)), stop_(stop) {
        if (tls != nullptr) {
            ssl_.reset(SSL_new(tls));
            SSL_set_fd(ssl_.get(), socket_.get());
            // A client that refuses our certificate aborts the handshake: that ends it here.
            timeval limit{10, 0};
            ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ok_ = SSL_accept(ssl_.get()) == 1;
            timeval none{0, 0};
            ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        }
    }
    // close_notify is sent only after a good handshake and never after Reset, whose close must
    // stay abrupt. ssl_ is declared after socket_, so SSL_free runs before the descriptor closes.
    ~Connection() {
        if (ssl_ && ok_ && !reset_) SSL_shutdown(ssl_.get());
    }

    bool ok() const { return ok_; }
    bool stopping() const { return stop_.load(); }

    // Waits up to ms for readable data; false on time-out or stop.
    bool WaitReadable(int ms) {
        // Bytes already decrypted inside OpenSSL do not show on the socket, so poll alone could
        // wait while data is ready.
        if (ssl_ && SSL_pending(ssl_.get()) > 0) return true;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        // Polling in 50 ms slices notices a stop within about that time even when ms is long.
        while (!stop_.load()) {
            pollfd p{socket_.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
            if (Clock::now() >= end) return false;
        }
        return false;
    }

    // >0 bytes, 0 closed, -1 error.
    long Receive(char* buffer, std::size_t size) {
        if (ssl_) {
            const int n = SSL_read(ssl_.get(), buffer, static_cast<int>(size));
            // A clean TLS close maps to 0, like a plain end of stream. Every other TLS error
            // becomes -1.
            return n > 0 ? n : (SSL_get_error(ssl_.get(), n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        }
        return ::recv(socket_.get(), buffer, size, 0);
    }

    // Loops because a write may take only part of the bytes. Only a plain EINTR is retried, and
    // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE.
    bool SendAll(std::string_view bytes) {
        while (!bytes.empty()) {
            long n;
            if (ssl_) {
                n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()));
            } else {
                n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            }
            if (n <= 0) {
                if (!ssl_ && n < 0 && errno == EINTR) continue;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Linger on with zero time makes the close send a reset instead of a normal FIN. reset_ also
    // stops the destructor from sending a TLS shutdown.
    void Reset() {
        reset_ = true;
        linger l{1, 0};
        ::setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }

  private:
    Socket socket_;
    // Null for a plain connection, and every send and receive branches on it.
    std::unique_ptr<SSL, SslDeleter> ssl_;
    // Reference to the server's flag, so a Connection must not outlive its server.
    const std::atomic<bool>& stop_;
    bool ok_ = true;
    bool reset_ = false;
};

// Reads one request: the head up to the blank line, then Content-Length body bytes. One 30-second
// deadline covers head and body together. End of stream, a receive error, stop or the deadline
// returns false. Bytes read past the head in the same receive start the body.
bool ReadRequest(Connection& c, RecordedRequest& request) {
    std::string data;
    char buffer[16384];
    std::size_t headEnd;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (!c.WaitReadable(1000)) {
            // A one-second wait that times out is not fatal. Only a stop or the overall deadline
            // ends reading.
            if (c.stopping() || Clock::now() > deadline) return false;
            continue;
        }
        const long n = c.Receive(buffer, sizeof buffer);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    request.head = data.substr(0, headEnd + 4);
    // Stops after the last header's CRLF, so getline meets no trailing empty line.
    std::istringstream lines(data.substr(0, headEnd + 2));
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    {
        std::istringstream first(line);
        // A line such as "GET /x HTTP/1.1" splits on whitespace into method, target and version.
        first >> request.method >> request.target >> request.version;
    }
    std::size_t contentLength = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const auto colon = line.find(':');
        // Lines without a colon are dropped and do not reach the recorded headers.
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string value = Trim(std::string_view(line).substr(colon + 1));
        // std::stoul throws on a value that is not a number. With repeated Content-Length headers,
        // the last one decides.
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

// Plays the steps in order. A failed send, a stall or a reset ends playback early, and the caller
// then decides from keepsConnection whether to read another request.
void PlayReply(Connection& c, const Reply& reply, const std::atomic<bool>& stop) {
    for (const Reply::Step& step : reply.steps()) {
        switch (step.kind) {
            case Reply::Step::Kind::Bytes:
                if (!c.SendAll(step.bytes)) return;
                break;
            case Reply::Step::Kind::Generated: {
                std::string chunk;
                for (std::uint64_t sent = 0; sent < step.size;) {
                    // Slices are at most 256 KiB. Each byte is PatternByte of its absolute offset,
                    // so a reply starting at offset N sends the same bytes the full file has from
                    // N onward.
                    const std::uint64_t n = std::min<std::uint64_t>(step.size - sent, 256 * 1024);
                    chunk.resize(n);
                    for (std::uint64_t i = 0; i < n; ++i)
                        chunk[i] = static_cast<char>(PatternByte(step.offset + sent + i));
                    if (stop.load() || !c.SendAll(chunk)) return;
                    sent += n;
                }
                break;
            }
            // Sleeps in 10 ms steps so a stop cuts the pause short.
            case Reply::Step::Kind::Pause: {
                const auto end = Clock::now() + step.pause;
                while (Clock::now() < end && !stop.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                break;
            }
            // Waits until the future is ready, the limit passes or stop is set. Whichever comes
            // first, playback goes on to the next step.
            case Reply::Step::Kind::WaitFor: {
                const auto end = Clock::now() + step.pause;
                while (Clock::now() < end && !stop.load() &&
                       step.go.wait_for(std::chrono::milliseconds(10)) !=
                           std::future_status::ready) {
                }
                break;
            }
            // Holds the connection without replying and discards client bytes. It leaves only when
            // the client closes or errors or the server stops, and it never reaches later steps.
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
    // Case-insensitive, returning the first matching header's value.
    for (const auto& [n, v] : headers) {
        if (EqualNoCase(n, name)) return v;
    }
    return std::nullopt;
}

int RecordedRequest::HeaderCount(std::string_view name) const {
    return static_cast<int>(std::count_if(
        headers.begin(), headers.end(), [&](const auto& h) { return EqualNoCase(h.first, name); }));
}

// HTTP/1.1 keeps the connection unless Connection is close, while other versions keep it only with
// Connection: keep-alive. The whole value is compared, so "keep-alive, Upgrade" does not count.
bool RecordedRequest::AsksToKeepAlive() const {
    const std::optional<std::string> connection = Header("Connection");
    if (version == "HTTP/1.1") return !connection || !EqualNoCase(*connection, "close");
    return connection && EqualNoCase(*connection, "keep-alive");
}

// Builds a complete response as one literal step. Content-Length comes from the body unless the
// caller gave Content-Length or Transfer-Encoding. Connection: close is added unless the caller
// gave any Connection header. For example, body "hi" with {{"Connection","keep-alive"}} gives
// "Content-Length: 2" and keepsConnection true.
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

// The head announces size bytes while Http gets an empty body, and the appended Generated step
// then sends those bytes. Any status other than 200 gets the reason word "Status".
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

// Only an open-ended "bytes=N-" range is honoured, and only when rangeSupport is set. Any other
// form, and "bytes=0-", gives the full 200 reply. A start at or past size gives 416. Example: size
// 1000 with "bytes=400-" gives 206, "Content-Range: bytes 400-999/1000" and Content-Length 600.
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
    // The announced length is always the full remainder. With cutAfter 100, only 100 of those 600
    // bytes go out, and the reset flag then tears the connection down.
    head += "Content-Length: " + std::to_string(size - from) + "\r\nConnection: close\r\n\r\n";
    const std::uint64_t sent = cutAfter ? std::min(*cutAfter, size - from) : size - from;
    Reply reply = Reply::Raw(std::move(head));
    reply.ThenGenerated(from, sent);
    if (cutAfter && reset) reply.ThenReset();
    return reply;
}

// A reply of one literal step that closes the connection unless Http changes keepsConnection_.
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

// limit reuses the pause field as the most time the step waits for go.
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
    // Called on worker threads, one per connection, so two connections can run it at once.
    Handler handler;
    Options options;
    Socket listener;
    std::unique_ptr<SSL_CTX, SslCtxDeleter> tls;
    std::atomic<bool> stop{false};
    std::thread acceptor;
    // Both vectors are also read or swapped by the destructor and by Requests on other threads.
    mutable std::mutex mutex;  // guards requests and workers
    std::vector<RecordedRequest> requests;
    // One thread per accepted connection. They are joined only in the destructor, so they
    // accumulate over the server's life.
    std::vector<std::thread> workers;
    // Points at the server's connections_ counter. The constructor sets it before the acceptor
    // thread starts.
    std::atomic<std::size_t>* connections = nullptr;

    // Runs for one connection on its worker thread. A failed TLS handshake ends it with nothing
    // recorded. Each request is recorded before the handler runs, so Requests shows it while its
    // reply is still playing.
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
            // Another request is read only when the reply keeps the connection and no stop is
            // pending.
            if (!reply.keepsConnection() || stop.load()) return;
        }
    }

    // Polls 50 ms at a time so a stop takes effect quickly. The count rises at accept, before any
    // TLS handshake, so it includes connections that fail the handshake.
    void AcceptLoop() {
        while (!stop.load()) {
            pollfd p{listener.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            Socket client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.get() < 0) continue;
            ++*connections;
            std::lock_guard lock(mutex);
            workers.emplace_back([this, s = std::move(client)]() mutable { Serve(std::move(s)); });
        }
    }
};

TestHttpServer::TestHttpServer(Handler handler) : TestHttpServer(std::move(handler), Options{}) {}

// The certificate and key files are loaded before listening, and a failure throws. The acceptor
// starts last, once the listener and port_ are set.
TestHttpServer::TestHttpServer(Handler handler, Options options) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->options = std::move(options);
    impl_->connections = &connections_;
    if (impl_->options.tls) {
        impl_->tls.reset(SSL_CTX_new(TLS_server_method()));
        if (!impl_->tls ||
            SSL_CTX_use_certificate_file(impl_->tls.get(), impl_->options.tls->certFile.c_str(),
                                         SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(impl_->tls.get(), impl_->options.tls->keyFile.c_str(),
                                        SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("cannot load the test certificate");
        }
    }
    impl_->listener = ListenLoopback(0, port_);
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->AcceptLoop(); });
}

// Order matters. Stop first, then join the acceptor so no worker can be added. Then take the
// workers out under the lock and join them outside it, because a running worker takes the same
// mutex to record a request.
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

// Returns a copy taken under the lock, so callers can read it while workers keep recording.
std::vector<RecordedRequest> TestHttpServer::Requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t TestHttpServer::RequestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}

// ---------------------------------------------------------------------------------------------

Certificate MakeSelfSignedCertificate(const std::filesystem::path& directory) {
    struct KeyDeleter {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    struct X509Deleter {
        void operator()(X509* x) const { X509_free(x); }
    };
    struct ExtDeleter {
        void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
    };
    struct BioDeleter {
        void operator()(BIO* b) const { BIO_free(b); }
    };
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, X509Deleter> cert(X509_new());
    if (!key || !cert) throw std::runtime_error("cannot make a key");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(::getpid()) + 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        std::unique_ptr<X509_EXTENSION, ExtDeleter> extension(
            X509V3_EXT_conf_nid(nullptr, &context, nid, value));
        if (!extension) throw std::runtime_error("cannot make an extension");
        X509_add_ext(cert.get(), extension.get(), -1);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        throw std::runtime_error("cannot sign");
    }
    Certificate result{(directory / "cert.pem").string(), (directory / "key.pem").string()};
    std::unique_ptr<BIO, BioDeleter> certOut(BIO_new_file(result.certFile.c_str(), "w"));
    std::unique_ptr<BIO, BioDeleter> keyOut(BIO_new_file(result.keyFile.c_str(), "w"));
    if (!certOut || !keyOut || PEM_write_bio_X509(certOut.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        throw std::runtime_error("cannot write the certificate");
    }
    return result;
}

// The listener closes when the returned Socket is dropped, so the port is only known to be free at
// that moment.
std::uint16_t FreeLoopbackPort() {
    std::uint16_t port = 0;
    ListenLoopback(0, port);
    return port;
}

bool WaitForListening(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        // A new socket on every try, because a failed connect leaves the old one unusable. Tries
        // repeat every 20 ms until the timeout.
        Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qubrelo-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // Errors are ignored so a destructor never throws.
    std::filesystem::remove_all(path_, ignored);
}

// Looks up argv[0] on PATH and runs it with this process's environment, sending its stdout and
// stderr to /dev/null. pid_ is set only when the spawn succeeds.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

// Sends SIGTERM, then checks up to 200 times at 10 ms intervals, about two seconds. If the child
// is still running, it sends SIGKILL and a blocking wait reaps it.
ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

// Clears pid_ first so the destructor will not signal an already reaped child. Returns the exit
// code, or -1 when the child died by a signal or the wait failed, and retries after EINTR.
int ChildProcess::Wait() {
    const int pid = std::exchange(pid_, -1);
    int status = 0;
    if (pid <= 0) return -1;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes an nginx.conf into its own temporary directory. It runs in the foreground as one process,
// with pid, log and temp files inside that directory, and listens on a free loopback port with
// root as the document root. httpDirectives land inside the http block and locations inside the
// server block.
LoopbackNginx::LoopbackNginx(const std::filesystem::path& root, std::chrono::seconds limit,
                             std::string_view locations, std::string_view httpDirectives)
    : port_(FreeLoopbackPort()) {
    const std::string d = directory_.path().string();
    std::filesystem::create_directories(directory_.path() / "temp");
    const auto config = directory_.path() / "nginx.conf";
    {
        std::ofstream conf(config);
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
             << "  client_body_temp_path " << d << "/temp/body;\n"
             << "  proxy_temp_path " << d << "/temp/proxy;\n"
             << "  fastcgi_temp_path " << d << "/temp/fastcgi;\n"
             << "  uwsgi_temp_path " << d << "/temp/uwsgi;\n"
             << "  scgi_temp_path " << d << "/temp/scgi;\n"
             << httpDirectives << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root "
             << root.string() << ";\n"
             << locations << "  }\n}\n";
    }
    // timeout ends nginx after limit seconds even if nobody stops it. -p and -e keep the prefix
    // and the startup log inside the directory.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"timeout", std::to_string(limit.count()), "nginx", "-e",
                                 d + "/error.log", "-p", d, "-c", config.string()});
    // ok_ holds only if the process started and the port accepted a connection within 10 seconds.
    ok_ = process_->running() && WaitForListening(port_, std::chrono::seconds(10));
}

std::string LoopbackNginx::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

TinyProxy::TinyProxy(std::optional<std::pair<std::string, std::string>> credentials) {
    // When run as root the config makes tinyproxy switch to nobody and nogroup, so the directory
    // and log are opened to every user for it to keep writing.
    std::filesystem::permissions(directory_.path(), std::filesystem::perms::all);
    const auto config = directory_.path() / "tinyproxy.conf";
    const auto log = directory_.path() / "tinyproxy.log";
    // Creates the log empty so its permissions can be set before tinyproxy opens it.
    std::ofstream(log).flush();
    std::filesystem::permissions(log, std::filesystem::perms::all);
    port_ = FreeLoopbackPort();
    {
        std::ofstream out(config);
        out << "Port " << port_ << "\n"
            << "Listen 127.0.0.1\n"
            << "Timeout 30\n"
            << "LogFile \"" << log.string() << "\"\n"
            << "LogLevel Info\n"
            << "MaxClients 50\n"
            << "Allow 127.0.0.1\n"
            << "DisableViaHeader Yes\n";
        if (::geteuid() == 0) out << "User nobody\nGroup nogroup\n";
        // With credentials, every client must present that user name and password.
        if (credentials)
            out << "BasicAuth " << credentials->first << " " << credentials->second << "\n";
    }
    // `timeout` ends tinyproxy even if this test process dies without running the destructor.
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "timeout", "-s", "KILL", "600", "tinyproxy", "-d", "-c", config.string()});
    ok_ = process_->running() && WaitForListening(port_, std::chrono::seconds(10));
}

// Stops tinyproxy first, before the directory holding its log is removed.
TinyProxy::~TinyProxy() { process_.reset(); }

std::string TinyProxy::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

// Returns the whole log as it stands when called.
std::string TinyProxy::Log() const {
    std::ifstream in(directory_.path() / "tinyproxy.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace qubrelo::testing
