// Winsock, started once for the test program on first use (libcurl starts it too; the starts
// are counted). Sockets are made not inheritable, as SOCK_CLOEXEC makes them on Linux.

#include "tests/platform/http/Loopback.h"

#include <winsock2.h>
// After winsock2.h.
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>

namespace qubrelo::testing::loopback {
namespace {

// The Socket holds the SOCKET as a std::intptr_t; this casts it back for Winsock.
SOCKET Raw(const Socket& socket) { return static_cast<SOCKET>(socket.get()); }

Socket NewSocket() {
    // Runs WSAStartup once, on the first call from any thread; a failure is never retried, so
    // every later NewSocket returns an invalid Socket.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return Socket();
    const SOCKET s =
        WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? Socket() : Socket(static_cast<std::intptr_t>(s));
}

// With port 0 the system picks the port, which Listen reads back with getsockname into boundPort.
sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

void Socket::Close() {
    // The handle becomes -1 before closesocket, so a second Close does nothing.
    if (socket_ != -1) closesocket(static_cast<SOCKET>(std::exchange(socket_, -1)));
}

Socket Listen(std::uint16_t port, std::uint16_t& boundPort) {
    Socket s = NewSocket();
    if (!s.valid()) throw std::runtime_error("socket failed");
    // Not SO_REUSEADDR: on Windows it lets another socket take a port in use.
    sockaddr_in address = LoopbackAddress(port);
    if (bind(Raw(s), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(Raw(s), 64) != 0) {
        throw std::runtime_error("bind/listen failed: Winsock error " +
                                 std::to_string(WSAGetLastError()));
    }
    int length = sizeof address;
    getsockname(Raw(s), reinterpret_cast<sockaddr*>(&address), &length);
    boundPort = ntohs(address.sin_port);
    return s;
}

Socket Accept(const Socket& listener, int ms) {
    // A timeout gives an invalid Socket rather than an exception.
    if (!WaitReadable(listener, ms)) return Socket();
    const SOCKET s = accept(Raw(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return Socket();
    // accept takes no flags, so the accepted handle's inheritance is cleared afterwards.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return Socket(static_cast<std::intptr_t>(s));
}

Socket Connect(std::uint16_t port) {
    Socket s = NewSocket();
    const sockaddr_in address = LoopbackAddress(port);
    // Unlike Listen, a failed socket or connect gives an invalid Socket, not an exception.
    if (!s.valid() ||
        connect(Raw(s), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Socket();
    }
    return s;
}

bool WaitReadable(const Socket& socket, int ms) {
    // POLLRDNORM also reports a pending connection on a listening socket, as Accept needs; a
    // timeout (0) and an error both give false.
    WSAPOLLFD p{Raw(socket), POLLRDNORM, 0};
    return WSAPoll(&p, 1, ms) > 0;
}

long Receive(const Socket& socket, char* buffer, std::size_t size) {
    // recv takes an int length, so a request is capped at 2^30 bytes and may read less.
    return recv(Raw(socket), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}

long Send(const Socket& socket, const char* bytes, std::size_t size) {
    const int n =
        send(Raw(socket), bytes, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

void ResetOnClose(const Socket& socket) {
    // Linger on with a zero time makes closesocket reset the connection rather than close it in
    // order.
    linger l{1, 0};
    setsockopt(Raw(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

}  // namespace qubrelo::testing::loopback
