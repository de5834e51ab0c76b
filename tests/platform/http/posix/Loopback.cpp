/*
 * Small POSIX socket helpers for tests that talk over 127.0.0.1. Listen binds and reports the port
 * it actually got. Accept and Connect return an invalid Socket on timeout or failure instead of
 * throwing. Receive and Send hand back the raw recv/send counts. Accept polls the listener first,
 * so it never blocks longer than its ms.
 */
#include "tests/platform/http/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qubrelo::testing::loopback {
namespace {

// Every POSIX call here takes an int descriptor, so the value held by Socket is cast to one.
int Fd(const Socket& socket) { return static_cast<int>(socket.get()); }

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

void Socket::Close() {
    // std::exchange stores -1 before closing, so a second Close sees a negative value and does
    // nothing.
    if (socket_ >= 0) ::close(static_cast<int>(std::exchange(socket_, -1)));
}

Socket Listen(std::uint16_t port, std::uint16_t& boundPort) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(Fd(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = LoopbackAddress(port);
    // 64 is the backlog of pending connections the kernel may queue before accept.
    if (::bind(Fd(s), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(Fd(s), 64) != 0) {
        throw std::runtime_error(std::string("bind/listen failed: ") + std::strerror(errno));
    }
    // getsockname reads the real port back. For example, Listen(0, p) may bind 41234, and p then
    // receives 41234.
    socklen_t length = sizeof address;
    ::getsockname(Fd(s), reinterpret_cast<sockaddr*>(&address), &length);
    boundPort = ntohs(address.sin_port);
    return s;
}

Socket Accept(const Socket& listener, int ms) {
    // On a timeout this returns the default Socket. A failing accept4 yields -1, which Close
    // treats as nothing to close.
    if (!WaitReadable(listener, ms)) return Socket();
    return Socket(::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC));
}

Socket Connect(std::uint16_t port) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = LoopbackAddress(port);
    if (!s.valid() ||
        ::connect(Fd(s), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Socket();
    }
    return s;
}

bool WaitReadable(const Socket& socket, int ms) {
    pollfd p{Fd(socket), POLLIN, 0};
    // A result of 0 (timeout) and -1 (error) both count as not readable. Passing ms = -1 makes
    // poll wait without limit.
    return ::poll(&p, 1, ms) > 0;
}

long Receive(const Socket& socket, char* buffer, std::size_t size) {
    return ::recv(Fd(socket), buffer, size, 0);
}

long Send(const Socket& socket, const char* bytes, std::size_t size) {
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would kill the test process. Only EINTR is retried, and a partial count is returned
        // as is.
        const long n = ::send(Fd(socket), bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

void ResetOnClose(const Socket& socket) {
    // Linger on with a zero timeout makes a later close send a reset (RST) instead of a normal
    // FIN.
    linger l{1, 0};
    ::setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace qubrelo::testing::loopback
