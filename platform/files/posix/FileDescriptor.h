#pragma once

// A POSIX file descriptor with one owner, for the POSIX callers (the writer on Linux, the command
// line's input and signal descriptors).

namespace qubrelo::files {

// Closes the descriptor it owns.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; false when the close reported an error (a late write error shows here).
    bool Close();

  private:
    int fd_ = -1;
};

}  // namespace qubrelo::files
