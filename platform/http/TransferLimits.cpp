/*
 * Holds each thread's current transfer limits: ScopedTransferLimits swaps its limits in and puts
 * the previous ones back when destroyed, so nested scopes unwind in order.
 */
#include "platform/http/TransferLimits.h"

#include <utility>

namespace qubrelo::http {

namespace {
thread_local TransferLimits threadLimits;
}  // namespace

ScopedTransferLimits::ScopedTransferLimits(TransferLimits limits)
    : previous_(std::exchange(threadLimits, std::move(limits))) {}

ScopedTransferLimits::~ScopedTransferLimits() { threadLimits = std::move(previous_); }

const TransferLimits& ThreadTransferLimits() { return threadLimits; }

}  // namespace qubrelo::http
