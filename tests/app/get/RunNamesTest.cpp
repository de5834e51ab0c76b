// The run's names: whose turn it is, the next free number of a base name, and what a save costs
// in placements. The saves go through the real download into a real directory; the look-ups of
// taken names go through the table's probe, which the tests count or steer.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/get/RunNames.h"
#include "platform/http/HttpDownload.h"
#include "tests/platform/http/TestServer.h"

namespace qubrelo::get {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::TemporaryDirectory;
using testing::TestHttpServer;

SaveTemplate Template(std::string_view text) { return SaveTemplate::Parse(text).value(); }

// "{bitrate}.{ext}": every 128 save has the base name "128.MP3".
const std::string kBase = "128.MP3";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Asks the file system, and counts the asking.
struct CountedProbe {
    std::atomic<int> count{0};
    RunNames::TakenProbe Probe() {
        return [this](const fs::path& path) {
            ++count;
            std::error_code error;
            return fs::exists(fs::symlink_status(path, error));
        };
    }
};

// Turns are deterministic with the stop flag raised: a link that would have to wait gets none.
TEST(RunNames, ALinkNamesItsFileOnlyAfterEveryEarlierLinkDecidedOrLeft) {
    TemporaryDirectory directory;
    RunNames names(Template("{bitrate}.{ext}"), directory.path(), false);
    for (std::size_t index = 0; index < 4; ++index) names.Enlist(index, "7");
    const std::atomic<bool> raised{true};

    EXPECT_FALSE(names.Decide(1, "b", Slot::Kbps128, &raised)) << "named before link 0";
    const std::optional<ReservedName> first = names.Decide(0, "a", Slot::Kbps128, &raised);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path(), directory.path() / kBase);
    const std::optional<ReservedName> second = names.Decide(1, "b", Slot::Kbps128, &raised);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->path(), directory.path() / "128 (2).MP3");

    EXPECT_FALSE(names.Decide(3, "d", Slot::Kbps128, &raised)) << "named before link 2";
    names.Withdraw(2);  // a failed lookup, say
    const std::optional<ReservedName> fourth = names.Decide(3, "d", Slot::Kbps128, &raised);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->path(), directory.path() / "128 (3).MP3");
}

// With {id} in the template only links of one id can share a name: a link waits for the earlier
// links of its own id alone, so a slow lookup holds up no other save.
TEST(RunNames, WithTheIdInTheNameALinkWaitsOnlyForEarlierLinksOfItsId) {
    TemporaryDirectory directory;
    RunNames names(Template("{id}.{ext}"), directory.path(), false);
    const char* ids[] = {"a/1", "b", "a_1", "b"};  // "a/1" stands in the name as "a_1"
    for (std::size_t index = 0; index < std::size(ids); ++index) names.Enlist(index, ids[index]);
    const std::atomic<bool> raised{true};

    const std::optional<ReservedName> other = names.Decide(1, "b", Slot::Kbps128, &raised);
    ASSERT_TRUE(other) << "waited for a link of another id";
    EXPECT_EQ(other->path(), directory.path() / "b.MP3");
    EXPECT_FALSE(names.Decide(2, "a_1", Slot::Kbps128, &raised))
        << "named before link 0, whose name it may share";
    const std::optional<ReservedName> first = names.Decide(0, "a/1", Slot::Kbps128, &raised);
    ASSERT_TRUE(first);
    const std::optional<ReservedName> third = names.Decide(2, "a_1", Slot::Kbps128, &raised);
    ASSERT_TRUE(third);
    EXPECT_EQ(first->path(), directory.path() / "a_1.MP3");
    EXPECT_EQ(third->path(), directory.path() / "a_1 (2).MP3");
    const std::optional<ReservedName> fourth = names.Decide(3, "b", Slot::Kbps128, &raised);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->path(), directory.path() / "b (2).MP3");
}

// Each link on its own thread, the last started first: the numbers still follow the input.
// Ids whose names may meet once mended, or on a file system that tells no letter case apart,
// take turns too, so their numbers follow the input; ids whose names cannot meet do not wait.
struct TurnCase {
    const char* label;
    const char* outputTemplate;
    std::string first;
    std::string second;
    bool waits;
};

std::ostream& operator<<(std::ostream& out, const TurnCase& c) { return out << c.label; }

class IdTurns : public ::testing::TestWithParam<TurnCase> {};

TEST_P(IdTurns, TheSecondWaitsOnlyWhenTheNamesMayMeet) {
    const TurnCase& c = GetParam();
    TemporaryDirectory directory;
    RunNames names(Template(c.outputTemplate), directory.path(), false);
    names.Enlist(0, c.first);
    names.Enlist(1, c.second);
    const std::atomic<bool> raised{true};
    EXPECT_EQ(names.Decide(1, c.second, Slot::Kbps128, &raised).has_value(), !c.waits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdTurns,
    ::testing::Values(
        TurnCase{"a_device_name_and_its_mended_form", "{id}.{ext}", "CON", "CON_", true},
        TurnCase{"a_trailing_dot_and_its_stand_in", "{id}", "x.", "x_", true},
        TurnCase{"a_leading_dot_and_its_stand_in", "{id}", ".profile", "_profile", true},
        TurnCase{"letter_cases_Windows_tells_not_apart", "{id}.{ext}", "Song", "sONG", true},
        TurnCase{"the_tag_the_template_completes", "{id}-part-{bitrate}", "x.qubrelo", "x_qubrelo",
                 true},
        TurnCase{"ids_that_differ_after_the_cut", "{id}.{ext}", std::string(300, 'n') + "a",
                 std::string(300, 'n') + "b", true},
        TurnCase{"different_ids", "{id}.{ext}", "4242", "4243", false},
        TurnCase{"different_devices", "{id}", "CON", "NUL", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RunNames, NumbersFollowTheInputOrderWhateverOrderTheLinksArriveIn) {
    constexpr std::size_t kLinks = 50;
    TemporaryDirectory directory;
    CountedProbe probe;
    RunNames names(Template("{bitrate}.{ext}"), directory.path(), false, probe.Probe());
    for (std::size_t index = 0; index < kLinks; ++index) names.Enlist(index, "7");
    std::vector<fs::path> named(kLinks);
    {
        std::vector<std::jthread> links;
        for (std::size_t index = kLinks; index-- > 0;) {
            links.emplace_back([&names, &named, index] {
                std::optional<ReservedName> name = names.Decide(index, "7", Slot::Kbps128, nullptr);
                if (name) named[index] = name->path();
            });
        }
    }
    for (std::size_t index = 0; index < kLinks; ++index) {
        EXPECT_EQ(named[index], directory.path() / NumberedName(kBase, static_cast<int>(index) + 1))
            << "link " << index;
    }
    // Each name was held by the run: one look-up on disk each, none for the numbers passed.
    EXPECT_EQ(probe.count.load(), static_cast<int>(kLinks));
}

// The run as it saves: four workers take links in input order, each decides its name and
// downloads into it. Every save is placed at its first try, whatever files were there before;
// trying every number from the first would cost n * (n + 1) / 2 placements.
struct PlacementCase {
    const char* name;
    int existing;  // files named 128.MP3, 128 (2).MP3, ... before the run
};

class Placements : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placements, OnePerSaveInInputOrder) {
    constexpr std::size_t kLinks = 50;
    constexpr std::size_t kWorkers = 4;
    const int existing = GetParam().existing;
    TestHttpServer server([](const testing::RecordedRequest&) { return Reply::Generated(3000); });
    TemporaryDirectory directory;
    for (int number = 1; number <= existing; ++number) {
        std::ofstream(directory.path() / NumberedName(kBase, number)) << "kept";
    }
    CountedProbe probe;
    RunNames names(Template("{bitrate}.{ext}"), directory.path(), false, probe.Probe());
    std::mutex lock;
    std::deque<std::size_t> queue;
    for (std::size_t index = 0; index < kLinks; ++index) {
        names.Enlist(index, std::to_string(index));
        queue.push_back(index);
    }
    std::atomic<int> placements{0};
    std::vector<fs::path> saved(kLinks);
    const auto worker = [&] {
        for (;;) {
            std::size_t index = 0;
            {
                const std::lock_guard guard(lock);
                if (queue.empty()) return;
                index = queue.front();
                queue.pop_front();
            }
            NameTurn turn(names, index);
            std::optional<ReservedName> name =
                turn.Decide(std::to_string(index), Slot::Kbps128, nullptr);
            if (!name) return;
            // HttpDownloadToFile asks for one candidate before each no-replace placement.
            const auto candidate = [&](int attempt) {
                ++placements;
                return name->Candidate(attempt);
            };
            const http::FileDownloadResult result =
                http::HttpDownloadToFile(server.Url("/f.mp3"), candidate);
            if (result.error.ok()) saved[index] = result.savedPath;
        }
    };
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < kWorkers; ++i) workers.emplace_back(worker);
    }
    for (std::size_t index = 0; index < kLinks; ++index) {
        EXPECT_EQ(saved[index],
                  directory.path() / NumberedName(kBase, existing + static_cast<int>(index) + 1))
            << "link " << index;
    }
    EXPECT_EQ(placements.load(), static_cast<int>(kLinks));
    // The files that were there are stepped past once, by the first save.
    EXPECT_EQ(probe.count.load(), static_cast<int>(kLinks) + existing);
    for (int number = 1; number <= existing; ++number) {
        EXPECT_EQ(ReadAll(directory.path() / NumberedName(kBase, number)), "kept");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Placements,
                         ::testing::Values(PlacementCase{"empty_directory", 0},
                                           PlacementCase{"ten_names_taken_before", 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// A name free when decided and taken before the file is placed (another program wrote it).
struct RaceCase {
    const char* name;
    bool noClobber;
    const char* savedAs;  // nullptr: not saved
};

class TakenMeanwhile : public ::testing::TestWithParam<RaceCase> {};

TEST_P(TakenMeanwhile, TheFileThereIsKept) {
    const RaceCase& c = GetParam();
    TestHttpServer server([](const testing::RecordedRequest&) { return Reply::Generated(3000); });
    TemporaryDirectory directory;
    std::ofstream(directory.path() / kBase) << "theirs";
    // The probe does not see it: it came after the look-up.
    RunNames names(
        Template("{bitrate}.{ext}"), directory.path(), c.noClobber,
        [](const fs::path& path) { return path.filename() != kBase && fs::exists(path); });
    names.Enlist(0, "7");
    std::optional<ReservedName> name = names.Decide(0, "7", Slot::Kbps128, nullptr);
    ASSERT_TRUE(name);
    ASSERT_FALSE(name->taken());
    int placements = 0;
    const http::FileDownloadResult result =
        http::HttpDownloadToFile(server.Url("/f.mp3"), [&](int attempt) {
            ++placements;
            return name->Candidate(attempt);
        });
    EXPECT_EQ(ReadAll(directory.path() / kBase), "theirs");
    if (c.savedAs != nullptr) {
        ASSERT_TRUE(result.error.ok()) << result.error.message;
        EXPECT_EQ(result.savedPath, directory.path() / c.savedAs);
        EXPECT_EQ(placements, 2);
    } else {
        EXPECT_EQ(result.error.code, http::ErrorCode::FileFailed);
        EXPECT_EQ(result.systemError, EEXIST);
        EXPECT_EQ(placements, 2);  // the name, then the refusal of any other
    }
    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(directory.path())) {
        entries.insert(entry.path().filename().string());
    }
    std::set<std::string> expected = {kBase};
    if (c.savedAs != nullptr) expected.insert(c.savedAs);
    EXPECT_EQ(entries, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TakenMeanwhile,
                         ::testing::Values(RaceCase{"numbered", false, "128 (2).MP3"},
                                           RaceCase{"no_clobber_takes_no_other", true, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NoClobber, ANameOnDiskOrHeldByAnEarlierSaveIsTaken) {
    TemporaryDirectory directory;
    std::ofstream(directory.path() / "1.MP3") << "mine";
    RunNames names(Template("{id}.{ext}"), directory.path(), true);

    const std::optional<ReservedName> onDisk = names.Decide(0, "1", Slot::Kbps64, nullptr);
    ASSERT_TRUE(onDisk);
    EXPECT_TRUE(onDisk->taken());
    EXPECT_EQ(onDisk->path(), directory.path() / "1.MP3");

    std::optional<ReservedName> running = names.Decide(1, "2", Slot::Kbps64, nullptr);
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->taken());
    EXPECT_EQ(running->path(), directory.path() / "2.MP3");
    const std::optional<ReservedName> sameName = names.Decide(2, "2", Slot::Kbps64, nullptr);
    ASSERT_TRUE(sameName);
    EXPECT_TRUE(sameName->taken());

    // The earlier save ended without a file: its name is free again.
    running.reset();
    const std::optional<ReservedName> after = names.Decide(3, "2", Slot::Kbps64, nullptr);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->taken());
    EXPECT_EQ(after->path(), directory.path() / "2.MP3");
}

// Only so many base names are remembered. One forgotten while its saves still run is looked up
// again from its first number, and none of their names is given twice.
TEST(RunNames, ABaseNameForgottenIsNeverGivenTwice) {
    TemporaryDirectory directory;
    RunNames names(Template("{id}.{ext}"), directory.path(), false);
    std::size_t index = 0;
    std::vector<ReservedName> held;
    std::set<fs::path> given;
    const auto decide = [&](const std::string& id) {
        names.Enlist(index, id);
        std::optional<ReservedName> name = names.Decide(index++, id, Slot::Kbps128, nullptr);
        EXPECT_TRUE(name);
        if (!name) return;
        EXPECT_TRUE(given.insert(name->path()).second) << name->path() << " given twice";
        held.push_back(std::move(*name));
    };
    for (int i = 0; i < 3; ++i) decide("a");
    for (int i = 0; i < 3000; ++i) decide("other" + std::to_string(i));
    decide("a");
    EXPECT_EQ(held.back().path(), directory.path() / "a (4).MP3");
}

}  // namespace
}  // namespace qubrelo::get
