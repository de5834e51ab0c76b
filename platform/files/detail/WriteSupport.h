#pragma once

// What the Linux and the Windows writer share (WriteSupport.cpp): the test seam's faults, the
// partial files' random names and the flushes of a large file while it is written.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace qubrelo::files::detail {

// A large file is flushed to the disk every this many bytes, in the background.
inline constexpr std::uint64_t kFlushStep = 32 * 1024 * 1024;

// True when ScopedFileFault has set fault on this thread.
bool Injected(unsigned fault);

// MakePartialFileName(hint, six random letters or digits).
std::string RandomPartialFileName(std::string_view hint);

// Flushes a growing file to the disk on a thread of its own each time kFlushStep more bytes have
// been written, while the writer goes on. Started write-back alone is not enough: on a virtual
// disk the host keeps the data cached until a flush, and one flush at the end then took a third
// of a large save.
class BackgroundFlush {
  public:
    // flush flushes the file on the flusher's thread and gives 0 or the system's error code.
    explicit BackgroundFlush(std::function<int()> flush);
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

    // The file's size now.
    void Written(std::uint64_t size);

    // Stops the thread (after a flush in progress) and gives the error of the first failed
    // flush, or 0. Linux reports a write-back error to one flush only, so it must be kept here.
    int End();

  private:
    void Run(const std::stop_token& stop);

    const std::function<int()> flush_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::uint64_t written_ = 0;
    int error_ = 0;
    std::jthread thread_;  // last: started once the state it uses exists
};

}  // namespace qubrelo::files::detail
