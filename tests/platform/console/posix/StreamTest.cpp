// The standard streams on Linux where they go wrong or reach a person: a write that fails says
// why, a stream the program started without is held so no file takes its number, and a terminal
// gets escapes instead of controls.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>

#include "platform/console/Console.h"

namespace qubrelo::console {
namespace {

int FdOf(Stream stream) { return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO; }

// Points a standard stream at another descriptor (or closes it, given -1) while it lives.
class ScopedStream {
  public:
    ScopedStream(Stream stream, int target) : fd_(FdOf(stream)), saved_(::dup(fd_)) {
        if (saved_ < 0) throw std::runtime_error("dup failed");
        if (target < 0) {
            ::close(fd_);
        } else if (::dup2(target, fd_) < 0) {
            throw std::runtime_error("dup2 failed");
        }
    }
    ~ScopedStream() {
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    ScopedStream(const ScopedStream&) = delete;
    ScopedStream& operator=(const ScopedStream&) = delete;

  private:
    int fd_;
    int saved_;
};

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {
        if (fd_ < 0) throw std::runtime_error("no descriptor");
    }
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// A write to a pipe whose reader is gone fails instead of ending the process, as in the
// command, which ignores SIGPIPE.
class IgnoredSigpipe {
  public:
    IgnoredSigpipe() : previous_(std::signal(SIGPIPE, SIG_IGN)) {}
    ~IgnoredSigpipe() { std::signal(SIGPIPE, previous_); }
    IgnoredSigpipe(const IgnoredSigpipe&) = delete;
    IgnoredSigpipe& operator=(const IgnoredSigpipe&) = delete;

  private:
    void (*previous_)(int);
};

enum class Target { DevFull, Closed, PipeReaderGone };

struct FailureCase {
    const char* name;
    Target target;
    WriteResult::Failure failure;
    int systemError;
};

class FailedWrite : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedWrite, SaysWhyForBothStreams) {
    const FailureCase& c = GetParam();
    const IgnoredSigpipe ignored;
    for (const Stream stream : {Stream::Output, Stream::Error}) {
        WriteResult result;
        {
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            Descriptor reader(ends[0]);
            Descriptor writer(ends[1]);
            reader.Close();
            Descriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
            const int target = c.target == Target::DevFull          ? full.get()
                               : c.target == Target::PipeReaderGone ? writer.get()
                                                                    : -1;
            const ScopedStream redirected(stream, target);
            result = Write(stream, "已保存 1.MP3（3 字节）\n");
        }
        EXPECT_FALSE(result.Written()) << (stream == Stream::Output ? "output" : "error");
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.systemError, c.systemError);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedWrite,
                         ::testing::Values(FailureCase{"full_device", Target::DevFull,
                                                       WriteResult::Failure::Full, ENOSPC},
                                           FailureCase{"closed", Target::Closed,
                                                       WriteResult::Failure::NotOpen, EBADF},
                                           FailureCase{"pipe_reader_gone", Target::PipeReaderGone,
                                                       WriteResult::Failure::ReaderGone, EPIPE}),
                         [](const auto& info) { return std::string(info.param.name); });

// Started without standard output, the program's next file would take its number, and its
// output would land in that file (or a socket to a server). Held, the number stays taken and a
// write fails as on a closed stream.
TEST(HoldMissingStandardStreams, NoFileTakesAClosedStreamsNumber) {
    int opened = -1;
    WriteResult result;
    {
        const ScopedStream closed(Stream::Output, -1);
        HoldMissingStandardStreams();
        const Descriptor file(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        opened = file.get();
        result = Write(Stream::Output, "a line\n");
    }
    EXPECT_NE(opened, STDOUT_FILENO);
    EXPECT_EQ(result.failure, WriteResult::Failure::NotOpen);
    EXPECT_EQ(result.systemError, EBADF);
}

TEST(HoldMissingStandardStreams, LeavesOpenStreamsAlone) {
    const int before = ::fcntl(STDERR_FILENO, F_GETFL);
    HoldMissingStandardStreams();
    EXPECT_EQ(::fcntl(STDERR_FILENO, F_GETFL), before);
    EXPECT_NE(before & O_ACCMODE, O_RDONLY);
}

// On a terminal both streams are read by a person: controls arrive as escapes, line breaks as
// line breaks; only the rows' own path writes sequences.
struct TerminalCase {
    const char* name;
    Stream stream;
    bool raw;
    std::string text;
    std::string shown;
};

class WriteToTerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(WriteToTerminal, EscapesControlsButTheRowsSequences) {
    const TerminalCase& c = GetParam();
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const Descriptor masterEnd(master);
    Descriptor slaveEnd(slave);
    // Raw: the bytes written arrive as they are, with no CR added before LF.
    termios mode{};
    ASSERT_EQ(::tcgetattr(slave, &mode), 0);
    ::cfmakeraw(&mode);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &mode), 0);
    bool terminal = false;
    WriteResult result;
    {
        const ScopedStream redirected(c.stream, slave);
        terminal = IsTerminal(c.stream);
        result = c.raw ? WriteRaw(c.stream, c.text) : Write(c.stream, c.text);
    }
    slaveEnd.Close();
    std::string arrived;
    char buffer[4096];
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) {
        arrived.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_TRUE(terminal);
    EXPECT_TRUE(result.Written());
    EXPECT_EQ(arrived, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteToTerminal,
    ::testing::Values(TerminalCase{"output_title_change", Stream::Output, false,
                                   "已保存 \x1b]0;x\x07.MP3\n", "已保存 \\x1b]0;x\\x07.MP3\n"},
                      TerminalCase{"error_csi_c1_and_carriage_return", Stream::Error, false,
                                   "\x1b[2J\xc2\x9b"
                                   "1A\r完成：9\n",
                                   "\\x1b[2J\\xc2\\x9b1A\\x0d完成：9\n"},
                      TerminalCase{"rows_raw", Stream::Error, true, "\x1b[1A\x1b[2K\r1  查询中\n",
                                   "\x1b[1A\x1b[2K\r1  查询中\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file on disk can be read to its end at once; a device or a pipe may keep a reader waiting.
TEST(InputFile, OnlyAFileOnDiskIsRegular) {
    const auto device = InputFile::Open("/dev/null");
    ASSERT_TRUE(std::holds_alternative<InputFile>(device));
    EXPECT_FALSE(std::get<InputFile>(device).IsRegularFile());
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const Descriptor reader(ends[0]);
    const Descriptor writer(ends[1]);
    const auto pipe = InputFile::Open("/proc/self/fd/" + std::to_string(ends[0]));
    ASSERT_TRUE(std::holds_alternative<InputFile>(pipe));
    EXPECT_FALSE(std::get<InputFile>(pipe).IsRegularFile());
}

}  // namespace
}  // namespace qubrelo::console
