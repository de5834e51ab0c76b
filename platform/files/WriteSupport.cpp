/*
 * Keeps the per-thread fault mask of ScopedFileFault, makes the random partial file names, and
 * runs BackgroundFlush, whose thread flushes once a full kFlushStep has grown since its last
 * flush.
 */
#include "platform/files/detail/WriteSupport.h"

#include <random>
#include <utility>

#include "platform/files/AtomicFile.h"
#include "platform/files/PartialFileName.h"

namespace qubrelo::files {
namespace {

thread_local unsigned injectedFaults = 0;

}  // namespace

namespace detail {

bool Injected(unsigned fault) { return (injectedFaults & fault) != 0; }

std::string RandomPartialFileName(std::string_view hint) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::string letters;
    for (std::size_t i = 0; i < kPartialRandomLength; ++i) {
        // sizeof counts the terminating null, so the index spans the 62 letters and digits.
        letters += kLetters[entropy() % (sizeof kLetters - 1)];
    }
    return MakePartialFileName(hint, letters);
}

BackgroundFlush::BackgroundFlush(std::function<int()> flush)
    : flush_(std::move(flush)), thread_([this](const std::stop_token& stop) { Run(stop); }) {}

void BackgroundFlush::Written(std::uint64_t size) {
    {
        const std::lock_guard guard(mutex_);
        written_ = size;
    }
    wake_.notify_one();
}

int BackgroundFlush::End() {
    thread_.request_stop();
    thread_.join();
    return error_;
}

void BackgroundFlush::Run(const std::stop_token& stop) {
    std::uint64_t flushed = 0;
    std::unique_lock lock(mutex_);
    // For example, Written(40 MiB) brings a flush; then 70 MiB waits and 72 MiB flushes again.
    // After a stop request, one more flush runs only if a full step is pending.
    while (wake_.wait(lock, stop, [&] { return written_ - flushed >= kFlushStep; })) {
        const std::uint64_t upTo = written_;
        // Unlocked while flushing, so Written never waits for the disk.
        lock.unlock();
        const int error = flush_();
        lock.lock();
        if (error != 0 && error_ == 0) error_ = error;
        flushed = upTo;
    }
}

}  // namespace detail

// Saves the faults set before, so nested scopes restore them in order.
ScopedFileFault::ScopedFileFault(unsigned faults) : previous_(injectedFaults) {
    injectedFaults = faults;
}

ScopedFileFault::~ScopedFileFault() { injectedFaults = previous_; }

unsigned ScopedFileFault::OnThisThread() { return injectedFaults; }

}  // namespace qubrelo::files
