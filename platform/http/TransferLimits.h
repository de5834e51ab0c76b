#pragma once

// Bounds on a transfer that a server cannot stretch: a whole-transfer deadline and a cap on the
// body, so that no answer holds a thread or the memory for as long as it likes. They travel
// with the transfer they bound: HttpRequest::SetTransferLimits, and the fetches' arguments.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/http/TestHooks.h"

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
    // may set the stop flag below; it must not start another transfer on this thread.
    std::function<void()> whileWaiting;
    // Ends the transfer soon after it is set (error Aborted); none: it runs to its end. Owned
    // by whoever starts the transfer, and must outlive it.
    const std::atomic<bool>* stop = nullptr;
    // Test seams of the transfer (TestHooks.h); none by default.
    const TestHooks* testHooks = nullptr;
};

}  // namespace qubrelo::http
