// The atomic file writer on Linux alone: modes under the umask, a write refused by the size
// limit, and a real FUSE exFAT volume where the machine can mount one.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/files/AtomicFile.h"
#include "tests/platform/files/TestFiles.h"
#include "tests/platform/files/WriterChecks.h"
#include "tests/platform/files/posix/RunCommand.h"

namespace qubrelo::files {
namespace {

namespace fs = std::filesystem;
using testing::Created;
using testing::Entries;
using testing::FileSystemCase;
using testing::FileSystemCases;
using testing::Outcome;
using testing::ReadFile;
using testing::TemporaryDirectory;
using testing::WriteFile;

// Views the string's own bytes without copying, so the span is only good while the string lives;
// string literals live for the whole run.
std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Masks with 07777 so the result keeps the permission, setuid, setgid and sticky bits and drops
// the file type bits. A failed stat records a failure and yields 0.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Sets the process's umask for its lifetime.
class ScopedUmask {
  public:
    // umask sets the new mask and returns the old one, which is kept so the destructor can put it
    // back. The mask belongs to the whole process, not to one thread.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t previous_;
};

// As cp, curl and wget make files: 0666 minus the umask, whichever way the file was made.
TEST(AtomicFile, ModeIsTheUmasksShareOf0666) {
    // Worked numbers: umask 022 expects 0666 & ~022 = 0644, and umask 077 expects 0600.
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        // Held across every file system case, and restored before the next mask is set.
        const ScopedUmask scoped(mask);
        for (const FileSystemCase& c : FileSystemCases()) {
            SCOPED_TRACE(std::string(c.name) + ", umask " + std::to_string(mask));
            TemporaryDirectory dir;
            // Lives for this iteration only, so each case's fault bits apply to every call below
            // and to no later case.
            const ScopedFileFault faults(c.faults);
            auto placed = Created(AtomicFile::Create(dir.path(), "a"));
            ASSERT_TRUE(placed);
            ASSERT_EQ(Outcome(placed->Write(Bytes("x"))), "ok");
            ASSERT_EQ(Outcome(placed->PlaceNoReplace(dir.path() / "a")), "placed");
            EXPECT_EQ(ModeOf(dir.path() / "a"), 0666 & ~mask);

            // The replacing path is checked on its own: a file already holds the name, and the new
            // file replaces it with no bytes written first.
            WriteFile(dir.path() / "b", "old");
            auto replacing = Created(AtomicFile::Create(dir.path(), "b"));
            ASSERT_TRUE(replacing);
            ASSERT_EQ(Outcome(replacing->PlaceReplacing(dir.path() / "b")), "ok");
            EXPECT_EQ(ModeOf(dir.path() / "b"), 0666 & ~mask);
        }
    }
}

// Runs only with the fault bit that refuses unnamed files, the bit the table's rows use for a
// named partial file.
TEST(AtomicFile, SetModeGivesThoseBits) {
    TemporaryDirectory dir;
    const ScopedFileFault faults(kFaultTmpFile);
    auto file = Created(AtomicFile::Create(dir.path(), "a"));
    ASSERT_TRUE(file);
    ASSERT_EQ(Outcome(file->SetMode(static_cast<fs::perms>(0640))), "ok");
    ASSERT_EQ(Outcome(file->PlaceNoReplace(dir.path() / "a")), "placed");
    EXPECT_EQ(ModeOf(dir.path() / "a"), 0640u);
}

// A write the file size limit refuses fails as on a full disk, names its cause and leaves
// nothing.
TEST(AtomicFile, FailedWriteLeavesNothing) {
    for (const FileSystemCase& c : FileSystemCases()) {
        SCOPED_TRACE(c.name);
        const ScopedFileFault faults(c.faults);
        TemporaryDirectory dir;
        // An unrelated file in the same folder shows that the writer's cleanup removes only its
        // own file.
        WriteFile(dir.path() / "kept", "kept");
        {
            // A file over the size limit: the write fails as on a full disk.
            auto file = Created(AtomicFile::Create(dir.path(), "big"));
            ASSERT_TRUE(file);
            // Only the soft limit drops to 4096 bytes. The previous limits are saved so they can
            // be restored exactly.
            struct rlimit previous {};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
            struct rlimit limited = previous;
            limited.rlim_cur = 4096;
            // By default, going past RLIMIT_FSIZE sends SIGXFSZ, which ends the process. While the
            // signal is ignored, the write fails with EFBIG instead.
            const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
            // 64 KiB, sixteen times the 4096-byte limit, so this write cannot fit.
            const std::vector<std::uint8_t> block(64 * 1024, 1);
            // The result is kept and checked only after the limit and handler are restored. An
            // ASSERT returns early, and returning here would leave the limit in force for the rest
            // of the suite.
            const auto written = file->Write(block);
            ::setrlimit(RLIMIT_FSIZE, &previous);
            ::signal(SIGXFSZ, oldHandler);
            ASSERT_FALSE(written.ok());
            EXPECT_EQ(written.error().number, EFBIG) << written.error().message;
        }
        // The file's destructor ran at the end of the block, so by now its partial file must be
        // gone.
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"kept"}));
        EXPECT_EQ(ReadFile(dir.path() / "kept"), "kept");
    }
}

// A real exFAT volume through FUSE, as a USB stick is often mounted. Needs root, a loop device
// and exfat-fuse with exfatprogs; skipped with the reason otherwise.
class ExfatVolume {
  public:
    // Each step records its reason and stops at the first failure. The destructor then undoes only
    // the steps that succeeded.
    ExfatVolume() {
        if (::geteuid() != 0) {
            reason_ = "not root";
            return;
        }
        image_ = dir_.path() / "volume.img";
        mountPoint_ = dir_.path() / "mnt";
        fs::create_directory(mountPoint_);
        // Makes an empty file and sizes it to 32 MiB as the volume's backing image.
        std::ofstream(image_).close();
        fs::resize_file(image_, 32 * 1024 * 1024);
        if (Run({"mkfs.exfat", image_.string()}).exitCode != 0) {
            reason_ = "mkfs.exfat failed or is missing (package exfatprogs)";
            return;
        }
        const auto loop = Run({"losetup", "--find", "--show", image_.string()});
        if (loop.exitCode != 0 || loop.output.empty()) {
            reason_ = "no loop device";
            return;
        }
        // With --show, losetup prints the device it chose followed by a newline; only that first
        // line is kept.
        loopDevice_ = loop.output.substr(0, loop.output.find('\n'));
        if (Run({"mount.exfat-fuse", loopDevice_, mountPoint_.string()}).exitCode != 0) {
            reason_ = "cannot mount through FUSE (package exfat-fuse, /dev/fuse)";
            return;
        }
        mounted_ = true;
    }
    // Unmounts before detaching, because the mount still uses the loop device.
    ~ExfatVolume() {
        if (mounted_) {
            Run({"umount", mountPoint_.string()});
        }
        if (!loopDevice_.empty()) {
            Run({"losetup", "-d", loopDevice_});
        }
    }
    ExfatVolume(const ExfatVolume&) = delete;
    ExfatVolume& operator=(const ExfatVolume&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    const fs::path& path() const { return mountPoint_; }

  private:
    // Every step bounded: a hung mount must not hang the suite.
    static testing::CommandResult Run(std::vector<std::string> argv) {
        // timeout ends the command after 20 seconds, and the run then reports a non-zero exit
        // code, which the constructor treats as a failed step.
        argv.insert(argv.begin(), {"timeout", "20"});
        return testing::RunCommand(argv);
    }

    // Declared first, so it is built before the paths inside it are used. It is destroyed only
    // after the destructor body has unmounted and detached.
    TemporaryDirectory dir_;
    fs::path image_;
    fs::path mountPoint_;
    std::string loopDevice_;
    std::string reason_;
    bool mounted_ = false;
};

TEST(AtomicFileOnExfat, SavesWithoutReplacingAndLeavesNothing) {
    ExfatVolume volume;
    if (!volume.mounted()) {
        GTEST_SKIP() << "no FUSE exFAT volume: " << volume.reason();
    }
    WriteFile(volume.path() / "a.mp3", "old");
    auto file = Created(AtomicFile::Create(volume.path(), "a.mp3"));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->named());  // FUSE refuses unnamed files
    // 3 MiB plus 7 bytes from a fixed seed, so every run writes the same content, and its length
    // is not a round number of blocks.
    std::vector<std::uint8_t> content(3 * 1024 * 1024 + 7);
    std::mt19937 random(7);
    for (auto& b : content) {
        b = static_cast<std::uint8_t>(random());
    }
    ASSERT_EQ(Outcome(file->Write(content)), "ok");
    // a.mp3 already exists, so no-replace placing reports "taken"; a.mp3 is checked below to still
    // hold "old".
    EXPECT_EQ(Outcome(file->PlaceNoReplace(volume.path() / "a.mp3")), "taken");
    // The same file, after a taken name, can still be placed under a free name.
    ASSERT_EQ(Outcome(file->PlaceNoReplace(volume.path() / "b.mp3")), "placed");
    // Ends the writer early so the checks below see what its destructor leaves.
    file.reset();
    EXPECT_EQ(ReadFile(volume.path() / "a.mp3"), "old");
    EXPECT_EQ(ReadFile(volume.path() / "b.mp3"), std::string(content.begin(), content.end()));
    {
        // Written but never placed: leaving this block must remove its partial file, leaving only
        // a.mp3 and b.mp3.
        auto dropped = Created(AtomicFile::Create(volume.path(), "c.mp3"));
        ASSERT_TRUE(dropped);
        ASSERT_EQ(Outcome(dropped->Write(content)), "ok");
    }
    EXPECT_EQ(Entries(volume.path()), (std::set<std::string>{"a.mp3", "b.mp3"}));
}

}  // namespace
}  // namespace qubrelo::files
