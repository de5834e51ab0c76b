/*
 * Moves and closes one owned descriptor, with -1 marking empty so that a moved-from or closed
 * object never closes it again.
 */
#include "platform/files/posix/FileDescriptor.h"

#include <unistd.h>

#include <utility>

namespace qubrelo::files {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() { Close(); }

bool FileDescriptor::Close() {
    // Reset before closing, so even a failed close is never repeated; an already empty descriptor
    // reports success.
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
}

}  // namespace qubrelo::files
