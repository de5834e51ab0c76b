// The atomic file writer: unnamed files, the named fallback on file systems that refuse the
// no-replace rename and hard links, modes, leftovers of killed writers, and a real FUSE exFAT
// volume where the machine can mount one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "platform/files/AtomicFile.h"
#include "tests/files/ProcessRunner.h"

namespace qubrelo::files {
namespace {

namespace fs = std::filesystem;

class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        std::string pattern = (fs::temp_directory_path() / "qubrelo-files-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::set<std::string> Entries(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Sets the process's umask for its lifetime.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t previous_;
};

// The file systems the writer meets, as the seam makes them.
struct FileSystemCase {
    const char* name;
    unsigned faults;
    bool expectNamed;  // the content lives in a partial file while written
};
constexpr FileSystemCase kFileSystems[] = {
    {"local (unnamed files)", 0, false},
    {"unnamed files refused", kFaultTmpFile, true},
    {"no unnamed files, no no-replace rename", kFaultTmpFile | kFaultRenameNoReplace, true},
    {"no unnamed files, no hard links", kFaultTmpFile | kFaultLink, true},
    {"FUSE exFAT: all three refused", kFaultTmpFile | kFaultRenameNoReplace | kFaultLink, true},
    {"unnamed files, no rename or links", kFaultRenameNoReplace | kFaultLink, false},
};

TEST(AtomicFile, PlacesWholeContentAndNeverReplaces) {
    for (const FileSystemCase& c : kFileSystems) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        const ScopedFileFault faults(c.faults);
        WriteFile(dir.path() / "a.mp3", "old");
        FileError error;
        auto file = AtomicFile::Create(dir.path(), "a.mp3", error);
        ASSERT_TRUE(file) << error.message;
        EXPECT_EQ(file->named(), c.expectNamed);
        ASSERT_TRUE(file->Write(Bytes("hello "), error)) << error.message;
        ASSERT_TRUE(file->Write(Bytes("world"), error)) << error.message;
        EXPECT_EQ(file->size(), 11u);

        EXPECT_EQ(file->PlaceNoReplace(dir.path() / "a.mp3", error), Placement::Taken);
        EXPECT_EQ(ReadFile(dir.path() / "a.mp3"), "old");
        ASSERT_EQ(file->PlaceNoReplace(dir.path() / "b.mp3", error), Placement::Placed)
            << error.message;
        EXPECT_EQ(ReadFile(dir.path() / "b.mp3"), "hello world");
        file.reset();
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"a.mp3", "b.mp3"}));
    }
}

TEST(AtomicFile, TruncateStartsTheContentAgain) {
    for (const FileSystemCase& c : kFileSystems) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        const ScopedFileFault faults(c.faults);
        FileError error;
        auto file = AtomicFile::Create(dir.path(), "a.mp3", error);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write(Bytes("first attempt"), error));
        ASSERT_TRUE(file->Truncate(error)) << error.message;
        EXPECT_EQ(file->size(), 0u);
        ASSERT_TRUE(file->Write(Bytes("second"), error));
        ASSERT_EQ(file->PlaceNoReplace(dir.path() / "a.mp3", error), Placement::Placed);
        EXPECT_EQ(ReadFile(dir.path() / "a.mp3"), "second");
    }
}

TEST(AtomicFile, PlaceReplacingReplacesWhole) {
    for (const FileSystemCase& c : kFileSystems) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        const ScopedFileFault faults(c.faults);
        WriteFile(dir.path() / "a.txt", "old content");
        FileError error;
        auto file = AtomicFile::Create(dir.path(), "a.txt", error);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write(Bytes("new"), error));
        ASSERT_TRUE(file->PlaceReplacing(dir.path() / "a.txt", error)) << error.message;
        file.reset();
        EXPECT_EQ(ReadFile(dir.path() / "a.txt"), "new");
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"a.txt"}));
    }
}

// As cp, curl and wget make files: 0666 minus the umask, whichever way the file was made.
TEST(AtomicFile, ModeIsTheUmasksShareOf0666) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        const ScopedUmask scoped(mask);
        for (const FileSystemCase& c : kFileSystems) {
            SCOPED_TRACE(std::string(c.name) + ", umask " + std::to_string(mask));
            TemporaryDirectory dir;
            const ScopedFileFault faults(c.faults);
            FileError error;
            auto placed = AtomicFile::Create(dir.path(), "a", error);
            ASSERT_TRUE(placed);
            ASSERT_TRUE(placed->Write(Bytes("x"), error));
            ASSERT_EQ(placed->PlaceNoReplace(dir.path() / "a", error), Placement::Placed);
            EXPECT_EQ(ModeOf(dir.path() / "a"), 0666 & ~mask);

            WriteFile(dir.path() / "b", "old");
            auto replacing = AtomicFile::Create(dir.path(), "b", error);
            ASSERT_TRUE(replacing);
            ASSERT_TRUE(replacing->PlaceReplacing(dir.path() / "b", error));
            EXPECT_EQ(ModeOf(dir.path() / "b"), 0666 & ~mask);
        }
    }
}

TEST(AtomicFile, SetModeGivesThoseBits) {
    TemporaryDirectory dir;
    const ScopedFileFault faults(kFaultTmpFile);
    FileError error;
    auto file = AtomicFile::Create(dir.path(), "a", error);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->SetMode(0640, error));
    ASSERT_EQ(file->PlaceNoReplace(dir.path() / "a", error), Placement::Placed);
    EXPECT_EQ(ModeOf(dir.path() / "a"), 0640u);
}

// Every failure names what failed and leaves the directory as it was.
TEST(AtomicFile, FailuresLeaveNothing) {
    for (const FileSystemCase& c : kFileSystems) {
        SCOPED_TRACE(c.name);
        const ScopedFileFault faults(c.faults);
        FileError error;

        EXPECT_FALSE(AtomicFile::Create("/nonexistent-qubrelo-dir", "a", error));
        EXPECT_NE(error.message.find("/nonexistent-qubrelo-dir"), std::string::npos)
            << error.message;

        TemporaryDirectory dir;
        WriteFile(dir.path() / "kept", "kept");
        {
            error = {};
            auto file = AtomicFile::Create(dir.path(), "a", error);
            ASSERT_TRUE(file);
            ASSERT_TRUE(file->Write(Bytes("abc"), error));
            EXPECT_EQ(file->PlaceNoReplace(dir.path() / "missing" / "a", error), Placement::Failed);
            EXPECT_NE(error.message.find("missing"), std::string::npos) << error.message;
            error = {};
            EXPECT_FALSE(file->PlaceReplacing(dir.path() / "missing" / "a", error));
            EXPECT_TRUE(error);
        }
        {
            // A file over the size limit: the write fails as on a full disk.
            auto file = AtomicFile::Create(dir.path(), "big", error);
            ASSERT_TRUE(file);
            struct rlimit previous {};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
            struct rlimit limited = previous;
            limited.rlim_cur = 4096;
            const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
            const std::vector<std::uint8_t> block(64 * 1024, 1);
            error = {};
            const bool written = file->Write(block, error);
            ::setrlimit(RLIMIT_FSIZE, &previous);
            ::signal(SIGXFSZ, oldHandler);
            EXPECT_FALSE(written);
            EXPECT_EQ(error.number, EFBIG) << error.message;
        }
        {
            auto file = AtomicFile::Create(dir.path(), "dropped", error);
            ASSERT_TRUE(file);
            ASSERT_TRUE(file->Write(Bytes("never placed"), error));
        }
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"kept"}));
        EXPECT_EQ(ReadFile(dir.path() / "kept"), "kept");
    }
}

// A large file is flushed to the disk while it is written: it still arrives whole, and a flush
// that failed on the way fails the placing, although the last flush succeeds.
TEST(AtomicFile, LargeFileFlushedOnTheWay) {
    constexpr std::size_t kBlock = 1024 * 1024;
    constexpr std::size_t kSize = 70 * kBlock + 5;  // past the first background flush
    // Each block of its own bytes, so a block lost, repeated or moved shows.
    const auto blockAt = [&](std::size_t at) {
        std::vector<std::uint8_t> block(std::min(kBlock, kSize - at),
                                        static_cast<std::uint8_t>(at / kBlock * 37 + 1));
        std::memcpy(block.data(), &at, std::min(sizeof at, block.size()));
        return block;
    };
    for (const FileSystemCase& c : {kFileSystems[0], kFileSystems[1]}) {
        for (const bool flushFails : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (flushFails ? ", a flush fails" : ""));
            TemporaryDirectory dir;
            const ScopedFileFault faults(c.faults |
                                         (flushFails ? unsigned{kFaultBackgroundFlush} : 0u));
            FileError error;
            auto file = AtomicFile::Create(dir.path(), "big.mp3", error);
            ASSERT_TRUE(file) << error.message;
            for (std::size_t at = 0; at < kSize; at += kBlock) {
                ASSERT_TRUE(file->Write(blockAt(at), error)) << error.message;
            }
            const Placement placed = file->PlaceNoReplace(dir.path() / "big.mp3", error);
            file.reset();
            if (flushFails) {
                EXPECT_EQ(placed, Placement::Failed);
                EXPECT_EQ(error.number, EIO) << error.message;
                EXPECT_TRUE(Entries(dir.path()).empty());
                continue;
            }
            ASSERT_EQ(placed, Placement::Placed) << error.message;
            const std::string content = ReadFile(dir.path() / "big.mp3");
            ASSERT_EQ(content.size(), kSize);
            for (std::size_t at = 0; at < kSize; at += kBlock) {
                const std::vector<std::uint8_t> expected = blockAt(at);
                ASSERT_EQ(std::memcmp(content.data() + at, expected.data(), expected.size()), 0)
                    << "block at " << at;
            }
        }
    }
}

TEST(AtomicFile, LongNamesStillGetAPartialFile) {
    TemporaryDirectory dir;
    const ScopedFileFault faults(kFaultTmpFile | kFaultRenameNoReplace | kFaultLink);
    // 84 three-byte characters: 252 bytes, near the file system's limit.
    std::string name;
    for (int i = 0; i < 84; ++i) {
        name += "音";
    }
    FileError error;
    auto file = AtomicFile::Create(dir.path(), name, error);
    ASSERT_TRUE(file) << error.message;
    ASSERT_TRUE(file->Write(Bytes("x"), error));
    ASSERT_EQ(file->PlaceNoReplace(dir.path() / name, error), Placement::Placed) << error.message;
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{name}));
}

TEST(PartialFiles, NamesOfThisToolOnly) {
    struct Case {
        const char* name;
        bool partial;
    };
    const Case cases[] = {
        {".song.mp3.part-Ab12Cd", true},
        {".x.part-000000", true},
        {"song.mp3.part-Ab12Cd", false},  // not hidden
        {".song.mp3.part-Ab12C", false},  // too short a tail
        {".song.mp3.part-Ab12C!", false},
        {".song.mp3.partial", false},
        {".part-Ab12Cd", false},  // nothing before the marker but the dot
        {".hidden", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPartialFileName(c.name), c.partial) << c.name;
    }
}

// Leftovers whose lock can be taken go; locked ones, and anything else, stay.
TEST(PartialFiles, CleanupTakesOnlyUnlockedPartialFiles) {
    TemporaryDirectory dir;
    WriteFile(dir.path() / ".a.mp3.part-dead01", "dead");
    WriteFile(dir.path() / ".b.mp3.part-live01", "live");
    WriteFile(dir.path() / "c.mp3", "music");
    WriteFile(dir.path() / ".c.mp3.part-notes", "other");
    fs::create_directory(dir.path() / ".d.part-direct");
    fs::create_symlink(dir.path() / "c.mp3", dir.path() / ".e.part-link01");
    FileDescriptor held(::open((dir.path() / ".b.mp3.part-live01").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    EXPECT_EQ(RemoveDeadPartialFiles(dir.path()), 1);
    EXPECT_EQ(Entries(dir.path()),
              (std::set<std::string>{".b.mp3.part-live01", "c.mp3", ".c.mp3.part-notes",
                                     ".d.part-direct", ".e.part-link01"}));
    EXPECT_EQ(ReadFile(dir.path() / "c.mp3"), "music");
}

// A writer killed half-way: an unnamed file leaves nothing; a partial file stays while its
// writer lives, and the next save in the directory removes it once the writer is gone.
TEST(PartialFiles, KilledWriterLeavesNothingForLong) {
    struct Case {
        const char* name;
        unsigned faults;
        bool leavesPartialFile;
    };
    const Case cases[] = {
        {"unnamed file", 0, false},
        {"partial file", kFaultTmpFile | kFaultRenameNoReplace | kFaultLink, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        testing::KillableChild child(
            {QUBRELO_SAVE_HELPER, dir.path().string(), std::to_string(c.faults)});
        ASSERT_EQ(child.ReadLine(), "ready");

        std::set<std::string> whileSaving = Entries(dir.path());
        EXPECT_EQ(whileSaving.size(), c.leavesPartialFile ? 1u : 0u);
        for (const std::string& name : whileSaving) {
            EXPECT_TRUE(IsPartialFileName(name)) << name;
        }
        // Another save meanwhile leaves the living writer's file alone.
        {
            const ScopedFileFault faults(c.faults);
            FileError error;
            auto file = AtomicFile::Create(dir.path(), "other.mp3", error);
            ASSERT_TRUE(file);
            ASSERT_EQ(file->PlaceNoReplace(dir.path() / "other.mp3", error), Placement::Placed);
        }
        whileSaving.insert("other.mp3");
        EXPECT_EQ(Entries(dir.path()), whileSaving);

        child.Kill();
        EXPECT_EQ(Entries(dir.path()), whileSaving);  // what the kill left
        {
            const ScopedFileFault faults(c.faults);
            FileError error;
            auto file = AtomicFile::Create(dir.path(), "next.mp3", error);
            ASSERT_TRUE(file);
            ASSERT_EQ(file->PlaceNoReplace(dir.path() / "next.mp3", error), Placement::Placed);
        }
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"other.mp3", "next.mp3"}));
    }
}

// A real exFAT volume through FUSE, as a USB stick is often mounted. Needs root, a loop device
// and exfat-fuse with exfatprogs; skipped with the reason otherwise.
class ExfatVolume {
  public:
    ExfatVolume() {
        if (::geteuid() != 0) {
            reason_ = "not root";
            return;
        }
        image_ = dir_.path() / "volume.img";
        mountPoint_ = dir_.path() / "mnt";
        fs::create_directory(mountPoint_);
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
        loopDevice_ = loop.output.substr(0, loop.output.find('\n'));
        if (Run({"mount.exfat-fuse", loopDevice_, mountPoint_.string()}).exitCode != 0) {
            reason_ = "cannot mount through FUSE (package exfat-fuse, /dev/fuse)";
            return;
        }
        mounted_ = true;
    }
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
        argv.insert(argv.begin(), {"timeout", "20"});
        return testing::RunCommand(argv);
    }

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
    FileError error;
    auto file = AtomicFile::Create(volume.path(), "a.mp3", error);
    ASSERT_TRUE(file) << error.message;
    EXPECT_TRUE(file->named());  // FUSE refuses unnamed files
    std::vector<std::uint8_t> content(3 * 1024 * 1024 + 7);
    std::mt19937 random(7);
    for (auto& b : content) {
        b = static_cast<std::uint8_t>(random());
    }
    ASSERT_TRUE(file->Write(content, error)) << error.message;
    EXPECT_EQ(file->PlaceNoReplace(volume.path() / "a.mp3", error), Placement::Taken)
        << error.message;
    ASSERT_EQ(file->PlaceNoReplace(volume.path() / "b.mp3", error), Placement::Placed)
        << error.message;
    file.reset();
    EXPECT_EQ(ReadFile(volume.path() / "a.mp3"), "old");
    EXPECT_EQ(ReadFile(volume.path() / "b.mp3"), std::string(content.begin(), content.end()));
    {
        auto dropped = AtomicFile::Create(volume.path(), "c.mp3", error);
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->Write(content, error));
    }
    EXPECT_EQ(Entries(volume.path()), (std::set<std::string>{"a.mp3", "b.mp3"}));
}

}  // namespace
}  // namespace qubrelo::files
