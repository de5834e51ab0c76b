// The atomic file writer on both systems: whole content or nothing, never replacing a name, one
// flush per content, names of any script and paths of any length, leftovers of killed writers
// and what their cleanup must leave alone. What one system alone has is tested in
// posix/AtomicFileSystemTest.cpp and win32/AtomicFileSystemTest.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/files/AtomicFile.h"
#include "platform/files/PartialFileName.h"
#include "tests/platform/files/ProcessRunner.h"
#include "tests/platform/files/TestFiles.h"
#include "tests/platform/files/WriterChecks.h"

namespace qubrelo::files {
namespace {

namespace fs = std::filesystem;
using testing::Created;
using testing::Entries;
using testing::FileSystemCase;
using testing::FileSystemCases;
using testing::Outcome;
using testing::PathOf;
using testing::Planted;
using testing::ReadFile;
using testing::TemporaryDirectory;
using testing::WriteFile;

std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(AtomicFile, PlacesWholeContentAndNeverReplaces) {
    for (const FileSystemCase& c : FileSystemCases()) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        const ScopedFileFault faults(c.faults);
        WriteFile(dir.path() / "a.mp3", "old");
        auto file = Created(AtomicFile::Create(dir.path(), "a.mp3"));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->named(), c.expectNamed);
        ASSERT_EQ(Outcome(file->Write(Bytes("hello "))), "ok");
        ASSERT_EQ(Outcome(file->Write(Bytes("world"))), "ok");
        EXPECT_EQ(file->size(), 11u);

        EXPECT_EQ(Outcome(file->PlaceNoReplace(dir.path() / "a.mp3")), "taken");
        EXPECT_EQ(ReadFile(dir.path() / "a.mp3"), "old");
        ASSERT_EQ(Outcome(file->PlaceNoReplace(dir.path() / "b.mp3")), "placed");
        EXPECT_EQ(ReadFile(dir.path() / "b.mp3"), "hello world");
        file.reset();
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"a.mp3", "b.mp3"}));
    }
}

TEST(AtomicFile, TruncateStartsTheContentAgain) {
    for (const FileSystemCase& c : FileSystemCases()) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        const ScopedFileFault faults(c.faults);
        auto file = Created(AtomicFile::Create(dir.path(), "a.mp3"));
        ASSERT_TRUE(file);
        ASSERT_EQ(Outcome(file->Write(Bytes("first attempt"))), "ok");
        ASSERT_EQ(Outcome(file->Truncate()), "ok");
        EXPECT_EQ(file->size(), 0u);
        ASSERT_EQ(Outcome(file->Write(Bytes("second"))), "ok");
        ASSERT_EQ(Outcome(file->PlaceNoReplace(dir.path() / "a.mp3")), "placed");
        EXPECT_EQ(ReadFile(dir.path() / "a.mp3"), "second");
    }
}

TEST(AtomicFile, PlaceReplacingReplacesWhole) {
    for (const FileSystemCase& c : FileSystemCases()) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        const ScopedFileFault faults(c.faults);
        WriteFile(dir.path() / "a.txt", "old content");
        auto file = Created(AtomicFile::Create(dir.path(), "a.txt"));
        ASSERT_TRUE(file);
        ASSERT_EQ(Outcome(file->Write(Bytes("new"))), "ok");
        ASSERT_EQ(Outcome(file->PlaceReplacing(dir.path() / "a.txt")), "ok");
        file.reset();
        EXPECT_EQ(ReadFile(dir.path() / "a.txt"), "new");
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"a.txt"}));
    }
}

// Every failure names what failed and leaves the directory as it was (a failed write on Linux:
// posix/AtomicFileSystemTest.cpp).
TEST(AtomicFile, FailuresLeaveNothing) {
    for (const FileSystemCase& c : FileSystemCases()) {
        SCOPED_TRACE(c.name);
        const ScopedFileFault faults(c.faults);

        const auto missing = AtomicFile::Create("/nonexistent-qubrelo-dir", "a");
        ASSERT_FALSE(missing.ok());
        EXPECT_NE(missing.error().message.find("/nonexistent-qubrelo-dir"), std::string::npos)
            << missing.error().message;

        TemporaryDirectory dir;
        WriteFile(dir.path() / "kept", "kept");
        {
            auto file = Created(AtomicFile::Create(dir.path(), "a"));
            ASSERT_TRUE(file);
            ASSERT_EQ(Outcome(file->Write(Bytes("abc"))), "ok");
            const auto placed = file->PlaceNoReplace(dir.path() / "missing" / "a");
            ASSERT_FALSE(placed.ok());
            EXPECT_NE(placed.error().message.find("missing"), std::string::npos)
                << placed.error().message;
            const auto replaced = file->PlaceReplacing(dir.path() / "missing" / "a");
            ASSERT_FALSE(replaced.ok());
            EXPECT_NE(replaced.error().message.find("missing"), std::string::npos)
                << replaced.error().message;
        }
        {
            auto file = Created(AtomicFile::Create(dir.path(), "dropped"));
            ASSERT_TRUE(file);
            ASSERT_EQ(Outcome(file->Write(Bytes("never placed"))), "ok");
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
    // The usual file system and, on Linux, the first without unnamed files.
    const auto fileSystems =
        FileSystemCases().first(std::min<std::size_t>(2, FileSystemCases().size()));
    for (const FileSystemCase& c : fileSystems) {
        for (const bool flushFails : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (flushFails ? ", a flush fails" : ""));
            TemporaryDirectory dir;
            const ScopedFileFault faults(c.faults |
                                         (flushFails ? unsigned{kFaultBackgroundFlush} : 0u));
            auto file = Created(AtomicFile::Create(dir.path(), "big.mp3"));
            ASSERT_TRUE(file);
            for (std::size_t at = 0; at < kSize; at += kBlock) {
                ASSERT_EQ(Outcome(file->Write(blockAt(at))), "ok");
            }
            const auto placed = file->PlaceNoReplace(dir.path() / "big.mp3");
            file.reset();
            if (flushFails) {
                ASSERT_FALSE(placed.ok());
                EXPECT_EQ(placed.error().number, EIO) << placed.error().message;
                EXPECT_TRUE(Entries(dir.path()).empty());
                continue;
            }
            ASSERT_EQ(Outcome(placed), "placed");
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

// The content is flushed once before its first name, however many names are found taken: the
// flush seam makes every later flush fail, so a second flush shows as a failed placing. A change
// of the content after a try is flushed again.
TEST(AtomicFile, TakenNameCostsNoSecondFlush) {
    struct Case {
        const char* what;
        bool takenFirst;  // the first name tried is taken
        std::function<Result<void, FileError>(AtomicFile&)> change;
        bool flushedAgain;
    };
    const Case cases[] = {
        {"no name tried before: flushed", false, nullptr, true},
        {"after a taken name: not flushed again", true, nullptr, false},
        {"more bytes after a taken name", true,
         [](AtomicFile& f) { return f.Write(Bytes(" more")); }, true},
        {"emptied after a taken name", true, [](AtomicFile& f) { return f.Truncate(); }, true},
        {"new mode after a taken name", true,
         [](AtomicFile& f) { return f.SetMode(static_cast<fs::perms>(0640)); }, true},
    };
    for (const FileSystemCase& fileSystem : FileSystemCases()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(fileSystem.name) + ", " + c.what);
            TemporaryDirectory dir;
            const ScopedFileFault faults(fileSystem.faults);
            WriteFile(dir.path() / "a.MP3", "old");
            auto file = Created(AtomicFile::Create(dir.path(), "a.MP3"));
            ASSERT_TRUE(file);
            ASSERT_EQ(Outcome(file->Write(Bytes("content"))), "ok");
            if (c.takenFirst) {
                ASSERT_EQ(Outcome(file->PlaceNoReplace(dir.path() / "a.MP3")), "taken");
            }
            if (c.change) {
                ASSERT_EQ(Outcome(c.change(*file)), "ok");
            }
            const auto placed = [&] {
                const ScopedFileFault flushFails(fileSystem.faults | kFaultFlush);
                return file->PlaceNoReplace(dir.path() / "b.MP3");
            }();
            file.reset();
            if (c.flushedAgain) {
                ASSERT_FALSE(placed.ok());
                EXPECT_EQ(placed.error().number, EIO) << placed.error().message;
                EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"a.MP3"}));
            } else {
                ASSERT_EQ(Outcome(placed), "placed");
                EXPECT_EQ(ReadFile(dir.path() / "b.MP3"), "content");
            }
            EXPECT_EQ(ReadFile(dir.path() / "a.MP3"), "old");
        }
    }
}

TEST(AtomicFile, LongNamesStillGetAPartialFile) {
    TemporaryDirectory dir;
    // Linux's named fallback; the Windows writer always has a partial file.
    const ScopedFileFault faults(kFaultTmpFile | kFaultRenameNoReplace | kFaultLink);
    // 84 three-byte characters: 252 bytes, near the limit of Linux's file systems.
    std::string name;
    for (int i = 0; i < 84; ++i) {
        name += "音";
    }
    auto file = Created(AtomicFile::Create(dir.path(), name));
    ASSERT_TRUE(file);
    ASSERT_EQ(Outcome(file->Write(Bytes("x"))), "ok");
    ASSERT_EQ(Outcome(file->PlaceNoReplace(dir.path() / PathOf(name))), "placed");
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{name}));
}

// A save name in Chinese, as the tool makes them: the partial file carries it while written, the
// cleanup knows that partial file for one of ours, and the name placed is that very text.
TEST(AtomicFile, ChineseNameArrivesAsWritten) {
    const std::string name = "128BT----2026年12月12日 20时51分16秒.MP3";
    for (const FileSystemCase& c : FileSystemCases()) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        const ScopedFileFault faults(c.faults);
        auto file = Created(AtomicFile::Create(dir.path(), name));
        ASSERT_TRUE(file);
        ASSERT_EQ(Outcome(file->Write(Bytes("音乐"))), "ok");
        const std::set<std::string> whileWriting = Entries(dir.path());
        ASSERT_EQ(whileWriting.size(), c.expectNamed ? 1u : 0u);
        for (const std::string& partial : whileWriting) {
            EXPECT_TRUE(partial.starts_with("." + name + ".qubrelo-part-")) << partial;
            EXPECT_TRUE(IsPartialFileName(partial)) << partial;
        }
        ASSERT_EQ(Outcome(file->PlaceNoReplace(dir.path() / PathOf(name))), "placed");
        file.reset();
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{name}));
        EXPECT_EQ(ReadFile(dir.path() / PathOf(name)), "音乐");

        auto again = Created(AtomicFile::Create(dir.path(), name));
        ASSERT_TRUE(again);
        ASSERT_EQ(Outcome(again->Write(Bytes("other"))), "ok");
        EXPECT_EQ(Outcome(again->PlaceNoReplace(dir.path() / PathOf(name))), "taken");
        again.reset();
        EXPECT_EQ(ReadFile(dir.path() / PathOf(name)), "音乐");
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{name}));
    }
}

// A folder whose path is longer than Windows' MAX_PATH (260) and a name that takes the whole
// path past it: saving, a taken name, replacing and a dropped file work there as anywhere.
TEST(AtomicFile, PathsLongerThanMaxPath) {
    TemporaryDirectory dir;
    fs::path deep = dir.path();
    while (deep.native().size() < 240) {
        deep /= PathOf("目录-" + std::string(40, 'd'));
    }
    ASSERT_TRUE(testing::MakeDirectories(deep));
    const std::string name = "128BT----2026年12月12日 20时51分16秒" + std::string(30, 'x') + ".MP3";
    ASSERT_GT((deep / PathOf(name)).native().size(), 260u);
    for (const FileSystemCase& c : FileSystemCases()) {
        SCOPED_TRACE(c.name);
        const ScopedFileFault faults(c.faults);
        WriteFile(deep / "taken.MP3", "old");
        auto file = Created(AtomicFile::Create(deep, name));
        ASSERT_TRUE(file);
        ASSERT_EQ(Outcome(file->Write(Bytes("long way down"))), "ok");
        EXPECT_EQ(Outcome(file->PlaceNoReplace(deep / "taken.MP3")), "taken");
        ASSERT_EQ(Outcome(file->PlaceNoReplace(deep / PathOf(name))), "placed");
        file.reset();
        EXPECT_EQ(ReadFile(deep / PathOf(name)), "long way down");

        auto replacing = Created(AtomicFile::Create(deep, name));
        ASSERT_TRUE(replacing);
        ASSERT_EQ(Outcome(replacing->Write(Bytes("new"))), "ok");
        ASSERT_EQ(Outcome(replacing->PlaceReplacing(deep / "taken.MP3")), "ok");
        replacing.reset();
        EXPECT_EQ(ReadFile(deep / "taken.MP3"), "new");
        {
            auto dropped = Created(AtomicFile::Create(deep, name));
            ASSERT_TRUE(dropped);
            ASSERT_EQ(Outcome(dropped->Write(Bytes("never placed"))), "ok");
        }
        EXPECT_EQ(Entries(deep), (std::set<std::string>{name, "taken.MP3"}));
        testing::RemoveFile(deep / PathOf(name));
        testing::RemoveFile(deep / "taken.MP3");
    }
}

// Save names as the tool chooses them: bitrate prefix, date and time, extension; " (2)" on a
// collision; an id in front, as a name template may give.
const std::string kSaveName = "128BT----2016年03月18日 22时39分10秒.MP3";
const std::string kRenumberedSaveName = "128BT----2016年03月18日 22时39分10秒 (2).MP3";
const std::string kTemplateSaveName = "123456-64BT----2016年03月18日 22时39分10秒.MP3";
const std::string kSourceSaveName = "2016年03月18日 22时39分10秒.MP3";

// The name of a partial file of ours for hint.
std::string OwnPartialName(const std::string& hint) { return "." + hint + ".qubrelo-part-Ab12Cd"; }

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
        // Templates name saves freely: any extension, or none, and their own text may begin
        // with a dot.
        {"a template's own extension", OwnPartialName("4242 128.mp3"), true},
        {"a template's name without an extension", OwnPartialName("4242 128"), true},
        {"the extension alone", OwnPartialName(".MP3"), true},
        {"a template's name beginning with a dot", OwnPartialName(".5004.MP3"), true},
        {"a name of two characters", OwnPartialName("_x"), true},
        {"a name of one dot", OwnPartialName("."), false},
        {"a name of two dots", OwnPartialName(".."), false},
        {"nothing before the tag", ".qubrelo-part-Ab12Cd", false},
        // No save is named with the tag: a file that holds it twice is no partial file of ours.
        {"the tag in the hint", OwnPartialName("song.qubrelo-part-ABC123"), false},
        {"the tag at the hint's start", OwnPartialName(".qubrelo-part-ABC123"), false},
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
        {"a hint at the limit", OwnPartialName(std::string(kPartialHintLimit - 4, 'a') + ".MP3"),
         true},
        {"a hint over the limit", OwnPartialName(std::string(kPartialHintLimit - 3, 'a') + ".MP3"),
         false},
        {"a hidden file", ".hidden", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPartialFileName(c.name), c.partial) << c.what << ": " << c.name;
    }
}

// The writer's names and the cleaner's recognition agree: every save name, long ones cut to fit
// included, makes a partial name the cleanup knows, and within the file system's 255 bytes.
TEST(PartialFiles, WriterNamesSaveNamesRecognisably) {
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
        {"a long name without an extension", longStem, true},
        {"a template's name", "4242 source.mp3", true},
        {"a template's name beginning with a dot", ".5004.MP3", true},
        {"a save name at its limit", std::string(kPartialHintLimit - 4, 'n') + ".MP3", true},
        {"a name over 255 bytes", std::string(300, 'n') + ".MP3", true},
    };
    for (const Case& c : cases) {
        const std::string name = MakePartialFileName(c.hint, "Ab12Cd");
        EXPECT_LE(name.size(), 255u) << c.what;
        EXPECT_EQ(IsPartialFileName(name), c.recognised) << c.what << ": " << name;
        // A save name within the limit is carried whole, so the partial file says what it was.
        if (c.hint.size() <= kPartialHintLimit) {
            EXPECT_EQ(name, OwnPartialName(c.hint)) << c.what;
        }
    }
    // The longest save name makes a partial name of exactly 255 bytes.
    EXPECT_EQ(MakePartialFileName(std::string(kPartialHintLimit, 'n'), "Ab12Cd").size(), 255u);
}

// What a shared folder (mode 1777 on Linux) may hold under a name like a partial file's: see
// testing::Planted.
struct PlantedCase {
    const char* label;
    std::string name;
    Planted planted;
    bool removed;
};

std::ostream& operator<<(std::ostream& out, const PlantedCase& c) { return out << c.label; }

class PlantedInSharedFolder : public ::testing::TestWithParam<PlantedCase> {};

// A save in the folder runs the cleanup: only a dead partial file of this tool's, of this user,
// with one link, goes; everything else, and the file another name leads to, stays as it was.
TEST_P(PlantedInSharedFolder, OnlyDeadPartialFilesOfOursGo) {
    const PlantedCase& c = GetParam();
    TemporaryDirectory shared;
    TemporaryDirectory elsewhere;
    const fs::path planted = shared.path() / PathOf(c.name);
    const fs::path outside = elsewhere.path() / "thesis.odt";
    WriteFile(outside, "someone's work");
    testing::ScopeExit keep;
    const std::string cannot = testing::Plant(c.planted, planted, outside, keep);
    if (!cannot.empty()) {
        GTEST_SKIP() << cannot;
    }
    ASSERT_FALSE(HasFailure());

    auto file = Created(AtomicFile::Create(shared.path(), kSaveName));
    ASSERT_TRUE(file);
    ASSERT_EQ(Outcome(file->Write(Bytes("music"))), "ok");
    ASSERT_EQ(Outcome(file->PlaceNoReplace(shared.path() / PathOf(kSaveName))), "placed");
    file.reset();

    std::set<std::string> expected{kSaveName};
    if (!c.removed) {
        expected.insert(c.name);
    }
    EXPECT_EQ(Entries(shared.path()), expected);
    EXPECT_EQ(ReadFile(outside), "someone's work");
    EXPECT_EQ(testing::LinkCount(outside), c.planted == Planted::HardLink ? 2u : 1u);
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
        PlantedCase{"DeadWriterOfATemplatesName", OwnPartialName("4242 128.mp3"), Planted::File,
                    true},
        PlantedCase{"DeadWriterOfANameBeginningWithADot", OwnPartialName(".5004.MP3"),
                    Planted::File, true},
        PlantedCase{"DeadWriterOfTheLongestName",
                    OwnPartialName(std::string(kPartialHintLimit - 4, 'n') + ".MP3"), Planted::File,
                    true},
        PlantedCase{"TagInTheHint", OwnPartialName("song.qubrelo-part-ABC123"), Planted::File,
                    false},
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
        return std::string(info.param.label);
    });

// A writer killed half-way: an unnamed file leaves nothing; a partial file stays while its
// writer lives, and the next save in the directory removes it once the writer is gone.
TEST(PartialFiles, KilledWriterLeavesNothingForLong) {
    for (const FileSystemCase& c : testing::KilledWriterCases()) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        testing::KillableChild child(
            {QUBRELO_SAVE_HELPER, testing::TextOf(dir.path()), std::to_string(c.faults)});
        ASSERT_EQ(child.ReadLine(), "ready");

        std::set<std::string> whileSaving = Entries(dir.path());
        EXPECT_EQ(whileSaving.size(), c.expectNamed ? 1u : 0u);
        for (const std::string& name : whileSaving) {
            EXPECT_TRUE(IsPartialFileName(name)) << name;
        }
        // Another save meanwhile leaves the living writer's file alone.
        {
            const ScopedFileFault faults(c.faults);
            auto file = Created(AtomicFile::Create(dir.path(), "other.mp3"));
            ASSERT_TRUE(file);
            ASSERT_EQ(Outcome(file->PlaceNoReplace(dir.path() / "other.mp3")), "placed");
        }
        whileSaving.insert("other.mp3");
        EXPECT_EQ(Entries(dir.path()), whileSaving);

        child.Kill();
        EXPECT_EQ(Entries(dir.path()), whileSaving);  // what the kill left
        {
            const ScopedFileFault faults(c.faults);
            auto file = Created(AtomicFile::Create(dir.path(), "next.mp3"));
            ASSERT_TRUE(file);
            ASSERT_EQ(Outcome(file->PlaceNoReplace(dir.path() / "next.mp3")), "placed");
        }
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"other.mp3", "next.mp3"}));
    }
}

}  // namespace
}  // namespace qubrelo::files
