#pragma once

// Bounds on a transfer that a server cannot stretch: a whole-transfer deadline and a cap on the
// body, so that no answer holds a thread or the memory for as long as it likes.

#include <chrono>
#include <cstdint>
#include <functional>

namespace qubrelo::http {

struct TransferLimits {
    // The whole transfer, name resolution and connecting included; zero for none.
    std::chrono::milliseconds deadline{0};
    // Body bytes of the final response; zero for none. A longer body fails the transfer with
    // BodyTooLarge, or, with truncateBody, ends it cleanly after its first maxBodyBytes.
    std::uint64_t maxBodyBytes = 0;
    bool truncateBody = false;
    // Called on the transferring thread about ten times a second while a request of the
    // transport (HttpTransport.h) waits for the network, e.g. to keep a window answering. It
    // may set the thread's stop flag; it must not start another transfer on this thread.
    std::function<void()> whileWaiting;
};

// The limits that requests of the transport opened on the calling thread take while this
// lives (the page fetch and the request object open theirs there). Scopes nest: the innermost
// holds, and the one before it is back when it ends.
class ScopedTransferLimits {
  public:
    explicit ScopedTransferLimits(TransferLimits limits);
    ~ScopedTransferLimits();
    ScopedTransferLimits(const ScopedTransferLimits&) = delete;
    ScopedTransferLimits& operator=(const ScopedTransferLimits&) = delete;

  private:
    TransferLimits previous_;
};

// The calling thread's limits: those of its innermost scope, else none.
const TransferLimits& ThreadTransferLimits();

}  // namespace qubrelo::http
