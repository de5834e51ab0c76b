// The atomic file writer on Windows alone: the partial file hidden and locked while it is
// written, the placed file shown and read-only only when asked, and the system's errors
// reported with the error numbers the callers tell causes apart by.

#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "platform/files/AtomicFile.h"
#include "platform/files/PartialFileName.h"
#include "tests/platform/files/TestFiles.h"
#include "tests/platform/files/WriterChecks.h"

namespace qubrelo::files {
namespace {

namespace fs = std::filesystem;
using testing::Created;
using testing::Entries;
using testing::Outcome;
using testing::PathOf;
using testing::TemporaryDirectory;

std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

DWORD AttributesOf(const fs::path& path) { return GetFileAttributesW(path.c_str()); }

// While written, the partial file is hidden and no other handle may write, rename or delete it:
// the lock a cleanup or another program meets. Reading it stays allowed. After a taken name it is
// hidden again; the placed file is not hidden.
TEST(AtomicFileOnWindows, PartialFileHiddenAndLockedUntilPlaced) {
    TemporaryDirectory dir;
    testing::WriteFile(dir.path() / "taken.MP3", "old");
    const std::string name = "128BT----2026年12月12日 20时51分16秒.MP3";
    auto file = Created(AtomicFile::Create(dir.path(), name));
    ASSERT_TRUE(file);
    ASSERT_EQ(Outcome(file->Write(Bytes("music"))), "ok");
    EXPECT_TRUE(file->named());

    fs::path partial;
    for (const std::string& entry : Entries(dir.path())) {
        if (entry != "taken.MP3") partial = dir.path() / PathOf(entry);
    }
    ASSERT_FALSE(partial.empty());
    EXPECT_TRUE(IsPartialFileName(testing::TextOf(partial.filename())));
    for (const bool afterTaken : {false, true}) {
        SCOPED_TRACE(afterTaken ? "after a taken name" : "while written");
        EXPECT_NE(AttributesOf(partial) & FILE_ATTRIBUTE_HIDDEN, 0u);
        EXPECT_FALSE(DeleteFileW(partial.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(MoveFileExW(partial.c_str(), (dir.path() / "moved").c_str(), 0));
        const HANDLE writer = CreateFileW(partial.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        EXPECT_EQ(testing::ReadFile(partial), "music");
        EXPECT_EQ(RemoveDeadPartialFiles(dir.path()), 0);
        if (!afterTaken) {
            ASSERT_EQ(Outcome(file->PlaceNoReplace(dir.path() / "taken.MP3")), "taken");
        }
    }
    ASSERT_EQ(Outcome(file->PlaceNoReplace(dir.path() / PathOf(name))), "placed");
    file.reset();
    EXPECT_EQ(AttributesOf(dir.path() / PathOf(name)) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{name, "taken.MP3"}));
}

// Of the permission bits only the owner's write bit means anything on Windows: a mode without
// any write bit makes the placed file read-only, any other leaves it writable.
TEST(AtomicFileOnWindows, ReadOnlyOnlyWithoutWriteBits) {
    struct Case {
        const char* what;
        bool setMode;
        fs::perms mode;
        bool readOnly;
    };
    const Case cases[] = {
        {"mode left alone", false, fs::perms::none, false},
        {"0644", true, static_cast<fs::perms>(0644), false},
        {"0444", true, static_cast<fs::perms>(0444), true},
        {"0400", true, static_cast<fs::perms>(0400), true},
    };
    for (const bool replacing : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (replacing ? ", replacing" : ""));
            TemporaryDirectory dir;
            const fs::path target = dir.path() / "a.MP3";
            if (replacing) testing::WriteFile(target, "old");
            auto file = Created(AtomicFile::Create(dir.path(), "a.MP3"));
            ASSERT_TRUE(file);
            ASSERT_EQ(Outcome(file->Write(Bytes("x"))), "ok");
            if (c.setMode) {
                ASSERT_EQ(Outcome(file->SetMode(c.mode)), "ok");
            }
            if (replacing) {
                ASSERT_EQ(Outcome(file->PlaceReplacing(target)), "ok");
            } else {
                ASSERT_EQ(Outcome(file->PlaceNoReplace(target)), "placed");
            }
            file.reset();
            const DWORD attributes = AttributesOf(target);
            EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly) << attributes;
            EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << attributes;
            EXPECT_EQ(testing::ReadFile(target), "x");
        }
    }
}

// The system's errors come with <cerrno> numbers, as on Linux, and the system's own text.
TEST(AtomicFileOnWindows, ErrorsCarryTheirCause) {
    TemporaryDirectory dir;
    const auto missing = AtomicFile::Create(dir.path() / "missing", "a.MP3");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().number, ENOENT) << missing.error().message;
    EXPECT_NE(missing.error().message.find("missing"), std::string::npos)
        << missing.error().message;

    auto file = Created(AtomicFile::Create(dir.path(), "a.MP3"));
    ASSERT_TRUE(file);
    ASSERT_EQ(Outcome(file->Write(Bytes("x"))), "ok");
    const auto inMissing = file->PlaceNoReplace(dir.path() / "missing" / "a.MP3");
    ASSERT_FALSE(inMissing.ok());
    EXPECT_EQ(inMissing.error().number, ENOENT) << inMissing.error().message;

    // A name Windows refuses.
    const auto refused = file->PlaceNoReplace(dir.path() / "a?.MP3");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().number, EINVAL) << refused.error().message;
    EXPECT_NE(refused.error().message.find("a?.MP3"), std::string::npos) << refused.error().message;

    file.reset();
    EXPECT_TRUE(Entries(dir.path()).empty());
}

}  // namespace
}  // namespace qubrelo::files
