#pragma once

#include <atomic>

namespace qubrelo {

// A transfer stops soon after its stop flag is set. The flag belongs to whoever starts the
// transfer (a worker thread, the window's transfer guard) and travels in the transfer's options
// (TransferLimits::stop, DownloadOptions::stop); none means the transfer runs to its end.
inline bool StopRequested(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

}  // namespace qubrelo
