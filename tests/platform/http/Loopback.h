#pragma once

// The sockets of the loopback test peers, over each system's own calls (posix/Loopback.cpp: BSD
// sockets; win32/Loopback.cpp: Winsock). TestServer.cpp is written once against these.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace qubrelo::testing::loopback {

// Closes the socket it owns: a descriptor on Linux, a SOCKET on Windows; -1 for none.
class Socket {
  public:
    Socket() = default;
    explicit Socket(std::intptr_t socket) : socket_(socket) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : socket_(std::exchange(other.socket_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            Close();
            socket_ = std::exchange(other.socket_, -1);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    std::intptr_t get() const { return socket_; }
    bool valid() const { return socket_ != -1; }
    void Close();

  private:
    std::intptr_t socket_ = -1;
};

// A socket listening on 127.0.0.1:port (0: any free port), and the port it got; throws
// std::runtime_error when it cannot.
Socket Listen(std::uint16_t port, std::uint16_t& boundPort);
// The next connection to listener, waiting up to ms; none on time-out.
Socket Accept(const Socket& listener, int ms);
// A connection to 127.0.0.1:port; none when refused.
Socket Connect(std::uint16_t port);
// True when data (or the peer's close) is waiting, within ms.
bool WaitReadable(const Socket& socket, int ms);
// >0 bytes received, 0 closed by the peer, -1 an error.
long Receive(const Socket& socket, char* buffer, std::size_t size);
// Bytes sent (>0) or -1; a closed peer gives -1, never a signal.
long Send(const Socket& socket, const char* bytes, std::size_t size);
// The close that follows resets the connection (RST) instead of ending it.
void ResetOnClose(const Socket& socket);

}  // namespace qubrelo::testing::loopback
