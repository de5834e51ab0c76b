// The atomic file writer: unnamed files, the named fallback on file systems that refuse the
// no-replace rename and hard links, modes, one flush per content, leftovers of killed writers
// and what their cleanup must leave alone, and a real FUSE exFAT volume where the machine can
// mount one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "platform/files/AtomicFile.h"
#include "platform/files/PartialFileName.h"
#include "tests/files/ProcessRunner.h"

namespace qubrelo::files {
namespace {

namespace fs = std::filesystem;

// Runs AtomicFile through every file-system shape in kFileSystems, each produced by a
// ScopedFileFault over a fresh TemporaryDirectory, and then checks with Entries and ReadFile that
// only the placed names remain, with their exact bytes and modes. The PartialFiles tests compare
// MakePartialFileName with IsPartialFileName. They also plant entries in a 01777 folder, where a
// save runs the cleanup, and check what survives. A killed helper process checks what a dead
// writer leaves behind, and ExfatVolume repeats a save on a real FUSE exFAT mount when the machine
// allows one. Each case builds its own directory, so no leftover of one case can satisfy another's
// check.
class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        // mkdtemp replaces the X's inside the buffer it is given, which is why it takes
        // pattern.data() of a mutable string; each instance gets a new, empty directory.
        std::string pattern = (fs::temp_directory_path() / "qubrelo-files-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryDirectory() {
        // An error_code is used so that a failed cleanup never throws from a destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the same directory twice.
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::set<std::string> Entries(const fs::path& directory) {
    // Holds bare file names, not paths, in a set, so comparisons ignore the order of the listing;
    // directory_iterator never yields . or ..
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string ReadFile(const fs::path& path) {
    // Binary mode keeps the bytes exactly as stored, so UTF-8 and random content compare byte for
    // byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, std::string_view content) {
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the code under test looks at the directory.
    std::ofstream(path, std::ios::binary) << content;
}

std::span<const std::uint8_t> Bytes(std::string_view s) {
    // Views the string's bytes without copying them, so the string must outlive the span.
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits; a
    // regular file with 0644 then compares equal to 0644.
    return info.st_mode & 07777;
}

// Sets the process's umask for its lifetime.
class ScopedUmask {
  public:
    // umask returns the mask it replaces, and the destructor puts that mask back. The mask applies
    // to the whole process, not to one thread.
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
    // Bits of the file faults given to ScopedFileFault for this case.
    unsigned faults;
    bool expectNamed;  // the content lives in a partial file while written
};
// The first case has no faults. The last keeps unnamed files but refuses rename and links, and
// expectNamed false there shows that the writer still uses an unnamed file.
constexpr FileSystemCase kFileSystems[] = {
    {"local (unnamed files)", 0, false},
    {"unnamed files refused", kFaultTmpFile, true},
    {"no unnamed files, no no-replace rename", kFaultTmpFile | kFaultRenameNoReplace, true},
    {"no unnamed files, no hard links", kFaultTmpFile | kFaultLink, true},
    {"FUSE exFAT: all three refused", kFaultTmpFile | kFaultRenameNoReplace | kFaultLink, true},
    {"unnamed files, no rename or links", kFaultRenameNoReplace | kFaultLink, false},
};

// Placing onto the existing a.mp3 must report Taken and leave "old" there, and the same writer
// must then place at b.mp3. After the reset only the two names remain, so no partial file lingers.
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
        // size counts the bytes of all writes: 6 for "hello " plus 5 for "world" gives 11.
        EXPECT_EQ(file->size(), 11u);

        EXPECT_EQ(file->PlaceNoReplace(dir.path() / "a.mp3", error), Placement::Taken);
        EXPECT_EQ(ReadFile(dir.path() / "a.mp3"), "old");
        ASSERT_EQ(file->PlaceNoReplace(dir.path() / "b.mp3", error), Placement::Placed)
            << error.message;
        EXPECT_EQ(ReadFile(dir.path() / "b.mp3"), "hello world");
        // Releasing the writer after a successful placing must not remove the placed file.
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
        // After Truncate the size is 0 and the next write starts at offset 0, so the file holds
        // "second" with no tail of "first attempt".
        ASSERT_TRUE(file->Truncate(error)) << error.message;
        EXPECT_EQ(file->size(), 0u);
        ASSERT_TRUE(file->Write(Bytes("second"), error));
        ASSERT_EQ(file->PlaceNoReplace(dir.path() / "a.mp3", error), Placement::Placed);
        EXPECT_EQ(ReadFile(dir.path() / "a.mp3"), "second");
    }
}

// PlaceReplacing returns a bool rather than a Placement, and it overwrites an existing name.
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
        // Only a.txt remains, so neither the partial file nor the old content is left under
        // another name.
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"a.txt"}));
    }
}

// As cp, curl and wget make files: 0666 minus the umask, whichever way the file was made.
TEST(AtomicFile, ModeIsTheUmasksShareOf0666) {
    // Two masks: 022 should give 0644 and 077 should give 0600.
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
            // For example, 0666 & ~022 is 0644.
            EXPECT_EQ(ModeOf(dir.path() / "a"), 0666 & ~mask);

            WriteFile(dir.path() / "b", "old");
            auto replacing = AtomicFile::Create(dir.path(), "b", error);
            ASSERT_TRUE(replacing);
            // The placing follows no write at all, so even an empty file must get the umask's
            // share of 0666.
            ASSERT_TRUE(replacing->PlaceReplacing(dir.path() / "b", error));
            EXPECT_EQ(ModeOf(dir.path() / "b"), 0666 & ~mask);
        }
    }
}

TEST(AtomicFile, SetModeGivesThoseBits) {
    TemporaryDirectory dir;
    // With kFaultTmpFile alone the content lives in a named partial file. SetMode must still set
    // exactly 0640, whatever the umask.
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

        // A missing directory fails Create, and the message must contain that directory's path.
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
            // A missing parent directory yields Failed, not Taken, and the message names the
            // missing part. The same writer is then tried again with PlaceReplacing, which also
            // fails, and the FileError tests true.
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
            // The soft RLIMIT_FSIZE of 4096 bytes makes the 64 KiB write pass the limit. SIGXFSZ,
            // which would end the process by default, is ignored, so the write instead fails with
            // EFBIG as on a full disk.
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
            // A writer that is dropped without placing must remove whatever it made.
            auto file = AtomicFile::Create(dir.path(), "dropped", error);
            ASSERT_TRUE(file);
            ASSERT_TRUE(file->Write(Bytes("never placed"), error));
        }
        // After all three blocks the directory holds only "kept", with its content unchanged.
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"kept"}));
        EXPECT_EQ(ReadFile(dir.path() / "kept"), "kept");
    }
}

// A large file is flushed to the disk while it is written: it still arrives whole, and a flush
// that failed on the way fails the placing, although the last flush succeeds.
TEST(AtomicFile, LargeFileFlushedOnTheWay) {
    constexpr std::size_t kBlock = 1024 * 1024;
    // 70 blocks of 1 MiB plus 5 bytes, so the last block is only 5 bytes long.
    constexpr std::size_t kSize = 70 * kBlock + 5;  // past the first background flush
    // Each block of its own bytes, so a block lost, repeated or moved shows.
    const auto blockAt = [&](std::size_t at) {
        // Block i is filled with (i*37+1) cut to a byte; for example, block 7 gives 260, stored as
        // 4. Its first bytes hold its own offset, at most the block's size, so the 5-byte last
        // block takes only 5 bytes of the offset.
        std::vector<std::uint8_t> block(std::min(kBlock, kSize - at),
                                        static_cast<std::uint8_t>(at / kBlock * 37 + 1));
        std::memcpy(block.data(), &at, std::min(sizeof at, block.size()));
        return block;
    };
    // Only the unnamed-file case and the named partial-file case are used.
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
            // Every Write succeeded, yet the failed flush must surface at the placing as Failed
            // with EIO, and nothing may be left in the directory.
            if (flushFails) {
                EXPECT_EQ(placed, Placement::Failed);
                EXPECT_EQ(error.number, EIO) << error.message;
                EXPECT_TRUE(Entries(dir.path()).empty());
                continue;
            }
            ASSERT_EQ(placed, Placement::Placed) << error.message;
            const std::string content = ReadFile(dir.path() / "big.mp3");
            // The size is checked first, so the memcmp below never reads past the content.
            ASSERT_EQ(content.size(), kSize);
            for (std::size_t at = 0; at < kSize; at += kBlock) {
                const std::vector<std::uint8_t> expected = blockAt(at);
                ASSERT_EQ(std::memcmp(content.data() + at, expected.data(), expected.size()), 0)
                    << "block at " << at;
            }
        }
    }
}

// The content is flushed once before its first name, however many names are found taken: the
// flush seam makes every later flush fail, so a second flush shows as a failed placing. A change
// of the content after a try is flushed again.
TEST(AtomicFile, TakenNameCostsNoSecondFlush) {
    struct Case {
        const char* what;
        // When true, the first placing targets a.MP3, which already exists.
        bool takenFirst;  // the first name tried is taken
        // Optional change to the content or mode between the taken placing and the next one; null
        // means no change.
        std::function<bool(AtomicFile&, FileError&)> change;
        // Whether the second placing must flush, and so fail under kFaultFlush.
        bool flushedAgain;
    };
    const Case cases[] = {
        {"no name tried before: flushed", false, nullptr, true},
        {"after a taken name: not flushed again", true, nullptr, false},
        {"more bytes after a taken name", true,
         [](AtomicFile& f, FileError& e) { return f.Write(Bytes(" more"), e); }, true},
        {"emptied after a taken name", true,
         [](AtomicFile& f, FileError& e) { return f.Truncate(e); }, true},
        {"new mode after a taken name", true,
         [](AtomicFile& f, FileError& e) { return f.SetMode(0640, e); }, true},
    };
    for (const FileSystemCase& fileSystem : kFileSystems) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(fileSystem.name) + ", " + c.what);
            TemporaryDirectory dir;
            const ScopedFileFault faults(fileSystem.faults);
            WriteFile(dir.path() / "a.MP3", "old");
            FileError error;
            auto file = AtomicFile::Create(dir.path(), "a.MP3", error);
            ASSERT_TRUE(file) << error.message;
            ASSERT_TRUE(file->Write(Bytes("content"), error)) << error.message;
            if (c.takenFirst) {
                // This taken placing is the one that flushes the content.
                ASSERT_EQ(file->PlaceNoReplace(dir.path() / "a.MP3", error), Placement::Taken)
                    << error.message;
            }
            if (c.change) {
                ASSERT_TRUE(c.change(*file, error)) << error.message;
            }
            Placement placed = Placement::Failed;
            {
                // kFaultFlush is in force only around this placing. Failed with EIO means the
                // writer flushed here, and Placed means it did not.
                const ScopedFileFault flushFails(fileSystem.faults | kFaultFlush);
                placed = file->PlaceNoReplace(dir.path() / "b.MP3", error);
            }
            file.reset();
            if (c.flushedAgain) {
                EXPECT_EQ(placed, Placement::Failed);
                EXPECT_EQ(error.number, EIO) << error.message;
                // A failed placing leaves only the old a.MP3, with no partial file.
                EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"a.MP3"}));
            } else {
                ASSERT_EQ(placed, Placement::Placed) << error.message;
                EXPECT_EQ(ReadFile(dir.path() / "b.MP3"), "content");
            }
            // In every case the taken name keeps its old content.
            EXPECT_EQ(ReadFile(dir.path() / "a.MP3"), "old");
        }
    }
}

TEST(AtomicFile, LongNamesStillGetAPartialFile) {
    TemporaryDirectory dir;
    // With all three faults the writer uses a named partial file. A dot, the 252-byte name and
    // ".qubrelo-part-Ab12Cd" would pass 255 bytes, yet Create and the placing must still succeed
    // and leave only the final name.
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

// Save names as the tool chooses them: bitrate prefix, date and time, extension; " (2)" on a
// collision; an id in front, as a name template may give.
const std::string kSaveName = "128BT----2016年03月18日 22时39分10秒.MP3";
// The collision form of kSaveName, with " (2)" before the extension.
const std::string kRenumberedSaveName = "128BT----2016年03月18日 22时39分10秒 (2).MP3";
// A template form with an id and a different bitrate in front.
const std::string kTemplateSaveName = "123456-64BT----2016年03月18日 22时39分10秒.MP3";
// The date-and-time name with no bitrate prefix.
const std::string kSourceSaveName = "2016年03月18日 22时39分10秒.MP3";

// The name of a partial file of ours for hint.
std::string OwnPartialName(const std::string& hint) { return "." + hint + ".qubrelo-part-Ab12Cd"; }

// Each case breaks one rule of the shape: a leading dot, a hint ending in upper-case ".MP3", the
// tag ".qubrelo-part-", and a suffix of exactly six letters or digits. Hints that are hidden, hold
// a backslash, a control character or bad UTF-8, or run to 205 bytes are refused too.
TEST(PartialFiles, NamesOfThisToolOnly) {
    struct Case {
        const char* what;
        std::string name;
        bool partial;
    };
    const Case cases[] = {
        {"a save name", OwnPartialName(kSaveName), true},
        {"a renumbered save name", OwnPartialName(kRenumberedSaveName), true},
        {"a save name from a template", OwnPartialName(kTemplateSaveName), true},
        {"the source file's save name", OwnPartialName(kSourceSaveName), true},
        {"digits only in the suffix", "." + kSaveName + ".qubrelo-part-000000", true},
        {"a user's draft", ".thesis.part-draft1", false},
        {"another program's partial file", ".x.part-abc123", false},
        {"the bare .part- shape", "." + kSaveName + ".part-Ab12Cd", false},
        {"not hidden", kSaveName + ".qubrelo-part-Ab12Cd", false},
        {"suffix one short", "." + kSaveName + ".qubrelo-part-Ab12C", false},
        {"suffix one long", "." + kSaveName + ".qubrelo-part-Ab12Cde", false},
        {"suffix not a letter", "." + kSaveName + ".qubrelo-part-Ab12C!", false},
        {"tag one letter off", "." + kSaveName + ".qubrelo-bart-Ab12Cd", false},
        {"tag without its dot", "." + kSaveName + "qubrelo-part-Ab12Cd", false},
        {"extension one letter off", OwnPartialName("128BT----2016.MP4"), false},
        {"extension in lower case", OwnPartialName("song.mp3"), false},
        {"the extension alone", OwnPartialName(".MP3"), false},
        {"a hidden hint", OwnPartialName(".song.MP3"), false},
        {"nothing before the tag", ".qubrelo-part-Ab12Cd", false},
        {"a backslash in the hint", OwnPartialName("a\\b.MP3"), false},
        {"a line break in the hint", OwnPartialName("a\nb.MP3"), false},
        {"a C1 control in the hint",
         OwnPartialName("a\xC2\x85"
                        "b.MP3"),
         false},
        {"broken UTF-8 in the hint", OwnPartialName("a\xE9\x9F.MP3"), false},
        {"an overlong slash in the hint",
         OwnPartialName("a\xC0\xAF"
                        "b.MP3"),
         false},
        {"a hint over the limit", OwnPartialName(std::string(201, 'a') + ".MP3"), false},
        {"a hidden file", ".hidden", false},
    };
    for (const Case& c : cases) {
        // The label and the name are printed on failure, so a wrong case can be found by its
        // bytes.
        EXPECT_EQ(IsPartialFileName(c.name), c.partial) << c.what << ": " << c.name;
    }
}

// The writer's names and the cleaner's recognition agree: every save name, long ones cut to fit
// included, makes a partial name the cleanup knows, and within the file system's 255 bytes.
TEST(PartialFiles, WriterNamesSaveNamesRecognisably) {
    // 84 three-byte characters make a 252-byte stem.
    std::string longStem;
    for (int i = 0; i < 84; ++i) {
        longStem += "音";
    }
    struct Case {
        const char* what;
        std::string hint;
        bool recognised;
    };
    const Case cases[] = {
        {"a save name", kSaveName, true},
        {"a renumbered save name", kRenumberedSaveName, true},
        {"a save name from a template", kTemplateSaveName, true},
        {"a long save name, cut before its extension", longStem + ".MP3", true},
        {"a long name without an extension", longStem, false},
        {"a text file", "notes.txt", false},
    };
    for (const Case& c : cases) {
        // The suffix is fixed, so only the hint decides the result.
        const std::string name = MakePartialFileName(c.hint, "Ab12Cd");
        // The name must fit in 255 bytes even for the 256-byte long hint.
        EXPECT_LE(name.size(), 255u) << c.what;
        // A long name without ".MP3" comes out unrecognised, so the cleanup would never remove it.
        EXPECT_EQ(IsPartialFileName(name), c.recognised) << c.what << ": " << name;
    }
}

// What a shared folder (mode 1777) may hold under a name like a partial file's.
enum class Planted {
    File,            // a regular file of the running user, unlocked
    ReadOnlyFile,    // the same, mode 0400
    LockedFile,      // the same, its lock held as a live writer holds it
    OtherUsersFile,  // a regular file of the user nobody
    HardLink,        // a second name of a file in another folder
    Symlink,         // a symbolic link to a file in another folder
    Directory,
    Fifo,
};

struct PlantedCase {
    const char* label;
    std::string name;
    Planted planted;
    // Whether the save's cleanup must delete the planted entry.
    bool removed;
};

// Lets gtest print a case by its label instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const PlantedCase& c) { return out << c.label; }

class PlantedInSharedFolder : public ::testing::TestWithParam<PlantedCase> {};

// A save in the folder runs the cleanup: only a dead partial file of this tool's, of this user,
// with one link, goes; everything else, and the file another name leads to, stays as it was.
TEST_P(PlantedInSharedFolder, OnlyDeadPartialFilesOfOursGo) {
    const PlantedCase& c = GetParam();
    // Handing a file to another user needs root, so this case is skipped otherwise.
    if (c.planted == Planted::OtherUsersFile && ::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    TemporaryDirectory shared;
    TemporaryDirectory elsewhere;
    // A sticky, world-writable folder, like a shared temporary folder.
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    const fs::path planted = shared.path() / c.name;
    // A file outside the folder with known content shows whether the cleanup ever followed a link
    // to it.
    const fs::path outside = elsewhere.path() / "thesis.odt";
    WriteFile(outside, "someone's work");
    // Declared outside the switch so the descriptor, and the flock on it, stays open until the
    // test ends; closing it would free the lock.
    FileDescriptor lock;
    switch (c.planted) {
        case Planted::File:
        case Planted::ReadOnlyFile:
        case Planted::LockedFile:
        case Planted::OtherUsersFile:
            WriteFile(planted, "planted");
            break;
        case Planted::HardLink:
            fs::create_hard_link(outside, planted);
            break;
        case Planted::Symlink:
            fs::create_symlink(outside, planted);
            break;
        case Planted::Directory:
            fs::create_directory(planted);
            break;
        case Planted::Fifo:
            ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
            break;
    }
    if (c.planted == Planted::ReadOnlyFile) {
        ASSERT_EQ(::chmod(planted.c_str(), 0400), 0);
    }
    if (c.planted == Planted::LockedFile) {
        lock = FileDescriptor(::open(planted.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(lock.valid());
        // LOCK_EX is held as a live writer holds it, so the cleanup must treat the file as in use.
        ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    }
    if (c.planted == Planted::OtherUsersFile) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(::chown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }

    FileError error;
    // The save in this folder runs the cleanup that the planted entry must survive, or not.
    auto file = AtomicFile::Create(shared.path(), kSaveName, error);
    ASSERT_TRUE(file) << error.message;
    ASSERT_TRUE(file->Write(Bytes("music"), error)) << error.message;
    ASSERT_EQ(file->PlaceNoReplace(shared.path() / kSaveName, error), Placement::Placed)
        << error.message;
    file.reset();

    std::set<std::string> expected{kSaveName};
    if (!c.removed) {
        expected.insert(c.name);
    }
    EXPECT_EQ(Entries(shared.path()), expected);
    EXPECT_EQ(ReadFile(outside), "someone's work");
    // A hard link count of 2 shows that the planted second name survived; every other case must
    // leave the outside file with its single name.
    EXPECT_EQ(fs::hard_link_count(outside), c.planted == Planted::HardLink ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cleanup, PlantedInSharedFolder,
    ::testing::Values(
        PlantedCase{"UsersDraft", ".thesis.part-draft1", Planted::File, false},
        PlantedCase{"OtherProgramsPartialFile", ".x.part-abc123", Planted::File, false},
        PlantedCase{"BarePartShape", "." + kSaveName + ".part-Ab12Cd", Planted::File, false},
        PlantedCase{"SuffixOneShort", "." + kSaveName + ".qubrelo-part-Ab12C", Planted::File,
                    false},
        PlantedCase{"TagOneLetterOff", "." + kSaveName + ".qubrelo-bart-Ab12Cd", Planted::File,
                    false},
        PlantedCase{"NotASaveName", OwnPartialName("notes.txt"), Planted::File, false},
        PlantedCase{"NotHidden", kSaveName + ".qubrelo-part-Ab12Cd", Planted::File, false},
        PlantedCase{"OtherUsersFile", OwnPartialName(kSaveName), Planted::OtherUsersFile, false},
        PlantedCase{"HardLinkToAFileElsewhere", OwnPartialName(kSaveName), Planted::HardLink,
                    false},
        PlantedCase{"SymlinkToAFileElsewhere", OwnPartialName(kSaveName), Planted::Symlink, false},
        PlantedCase{"Directory", OwnPartialName(kSaveName), Planted::Directory, false},
        PlantedCase{"Fifo", OwnPartialName(kSaveName), Planted::Fifo, false},
        PlantedCase{"LiveWriter", OwnPartialName(kSaveName), Planted::LockedFile, false},
        PlantedCase{"DeadWriter", OwnPartialName(kSaveName), Planted::File, true},
        PlantedCase{"DeadWriterOfARenumberedName", OwnPartialName(kRenumberedSaveName),
                    Planted::File, true},
        PlantedCase{"DeadWriterOfATemplateName", OwnPartialName(kTemplateSaveName), Planted::File,
                    true},
        PlantedCase{"DeadWriterReadOnly", OwnPartialName(kSaveName), Planted::ReadOnlyFile, true}),
    [](const ::testing::TestParamInfo<PlantedCase>& info) {
        // Test names come from the labels, which are plain identifiers as gtest requires.
        return std::string(info.param.label);
    });

// A writer killed half-way: an unnamed file leaves nothing; a partial file stays while its
// writer lives, and the next save in the directory removes it once the writer is gone.
TEST(PartialFiles, KilledWriterLeavesNothingForLong) {
    struct Case {
        const char* name;
        unsigned faults;
        // Whether a killed writer of this kind leaves a partial file behind.
        bool leavesPartialFile;
    };
    const Case cases[] = {
        {"unnamed file", 0, false},
        {"partial file", kFaultTmpFile | kFaultRenameNoReplace | kFaultLink, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        // The helper gets the directory and the fault bits in decimal. ReadLine waits until it
        // reports "ready" in the middle of its save.
        testing::KillableChild child(
            {QUBRELO_SAVE_HELPER, dir.path().string(), std::to_string(c.faults)});
        ASSERT_EQ(child.ReadLine(), "ready");

        std::set<std::string> whileSaving = Entries(dir.path());
        // An unnamed file shows no entry at all; the partial-file case shows exactly one, and it
        // must be recognised.
        EXPECT_EQ(whileSaving.size(), c.leavesPartialFile ? 1u : 0u);
        for (const std::string& name : whileSaving) {
            EXPECT_TRUE(IsPartialFileName(name)) << name;
        }
        // Another save meanwhile leaves the living writer's file alone.
        {
            // The same faults as the child, so this save takes the same path and runs the same
            // cleanup while the child still lives.
            const ScopedFileFault faults(c.faults);
            FileError error;
            auto file = AtomicFile::Create(dir.path(), "other.mp3", error);
            ASSERT_TRUE(file);
            ASSERT_EQ(file->PlaceNoReplace(dir.path() / "other.mp3", error), Placement::Placed);
        }
        whileSaving.insert("other.mp3");
        EXPECT_EQ(Entries(dir.path()), whileSaving);

        child.Kill();
        // Killing the child removes nothing by itself; only a later save's cleanup does.
        EXPECT_EQ(Entries(dir.path()), whileSaving);  // what the kill left
        {
            const ScopedFileFault faults(c.faults);
            FileError error;
            auto file = AtomicFile::Create(dir.path(), "next.mp3", error);
            ASSERT_TRUE(file);
            ASSERT_EQ(file->PlaceNoReplace(dir.path() / "next.mp3", error), Placement::Placed);
        }
        // The next save has removed the dead writer's partial file, leaving only the two placed
        // names.
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"other.mp3", "next.mp3"}));
    }
}

// A real exFAT volume through FUSE, as a USB stick is often mounted. Needs root, a loop device
// and exfat-fuse with exfatprogs; skipped with the reason otherwise.
class ExfatVolume {
  public:
    // Each failed step records its reason and returns early. The destructor undoes only what
    // succeeded: it unmounts only if mounted_ is set and detaches only if loopDevice_ was set.
    ExfatVolume() {
        if (::geteuid() != 0) {
            reason_ = "not root";
            return;
        }
        image_ = dir_.path() / "volume.img";
        mountPoint_ = dir_.path() / "mnt";
        fs::create_directory(mountPoint_);
        std::ofstream(image_).close();
        // The image is resized to 32 MiB from an empty file, as the volume mkfs.exfat formats.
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
        // losetup --show prints the device it chose; the first line is kept, without the line
        // break.
        loopDevice_ = loop.output.substr(0, loop.output.find('\n'));
        if (Run({"mount.exfat-fuse", loopDevice_, mountPoint_.string()}).exitCode != 0) {
            reason_ = "cannot mount through FUSE (package exfat-fuse, /dev/fuse)";
            return;
        }
        mounted_ = true;
    }
    ~ExfatVolume() {
        if (mounted_) {
            // Unmounting comes before the loop device is detached, the reverse of the setup. dir_
            // is destroyed after this body, so the image goes last.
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
        // Each command runs under timeout with 20 seconds.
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
    // 3 MiB plus 7 bytes from a generator seeded with 7, so every run writes the same bytes.
    std::vector<std::uint8_t> content(3 * 1024 * 1024 + 7);
    std::mt19937 random(7);
    for (auto& b : content) {
        b = static_cast<std::uint8_t>(random());
    }
    ASSERT_TRUE(file->Write(content, error)) << error.message;
    // A taken name must be reported as Taken on FUSE exFAT too, leaving "old" in place.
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
    // The dropped c.mp3 writer leaves nothing on the volume.
    EXPECT_EQ(Entries(volume.path()), (std::set<std::string>{"a.mp3", "b.mp3"}));
}

}  // namespace
}  // namespace qubrelo::files
