/*
 * Points standard output or error at a file for a scope, gives tests a close-on-exec pipe, and
 * reports how a RunWait ends after an interrupt on this thread. The stream is switched by copying
 * a saved descriptor onto fd 1 or 2, so writes through either number reach the file until the
 * destructor copies the saved one back.
 */
#include "tests/platform/console/ConsoleSystem.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

namespace qubrelo::console::testing {

struct ScopedStreamToFile::Saved {
    int fd;
    int copy;
};

ScopedStreamToFile::ScopedStreamToFile(Stream stream, const std::filesystem::path& file) {
    const int fd = stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
    ::fflush(nullptr);
    const int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (target < 0) throw std::runtime_error("cannot make " + file.string());
    // The dup keeps the old target reachable for the destructor, and once dup2 has made fd refer
    // to the file, the separate target descriptor is no longer needed.
    saved_ = std::make_unique<Saved>(Saved{fd, ::dup(fd)});
    ::dup2(target, fd);
    ::close(target);
}

ScopedStreamToFile::~ScopedStreamToFile() {
    ::dup2(saved_->copy, saved_->fd);
    ::close(saved_->copy);
}

TestPipe::TestPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    read_ = ends[0];
    write_ = ends[1];
}

TestPipe::~TestPipe() {
    ::close(static_cast<int>(read_));
    ::close(static_cast<int>(write_));
}

void TestPipe::Write(std::string_view bytes) {
    // A short write counts as a failure, just like -1.
    if (::write(static_cast<int>(write_), bytes.data(), bytes.size()) !=
        static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("pipe write failed");
    }
}

int StopStatusAfterInterrupt() {
    const auto wait = RunWait::Open();
    // -1 means no RunWait could be made.
    if (!wait) return -1;
    // To this thread, where the wait blocked the signal: it stays pending for the wait to read.
    ::pthread_kill(::pthread_self(), SIGINT);
    wait->Wait(std::nullopt, std::chrono::seconds(10));
    return wait->StopStatus();
}

}  // namespace qubrelo::console::testing
