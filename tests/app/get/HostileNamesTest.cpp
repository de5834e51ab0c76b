// The table of hostile ids and templates (HostileNames.h) through qubrelo-get, end to end against
// a loopback stand-in of the site: every file reported saved, in JSON and in text, is in the
// folder at the end of the run under exactly that name with the bytes served; no id makes a
// dotfile; the dead partial files of every name shape go while everything else stays, through
// later saves too. Then the same in a folder of an exFAT image mounted through FUSE, as a USB
// stick is, where the names must also read back unchanged once it is mounted again.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/app/get/CommandRun.h"
#include "tests/app/get/HostileNames.h"
#include "tests/platform/http/TestServer.h"

namespace qubrelo::testing {
namespace {

namespace fs = std::filesystem;

HostileRunner Runner(const HostileSite& site) {
    return [&site](const std::vector<std::string>& args) {
        std::vector<std::string> argv{QUBRELO_GET_PATH};
        for (const std::string& arg : site.Args(args)) argv.push_back(arg);
        const CommandResult result = RunCommand({.argv = argv});
        return HostileRun{result.exited, result.exitCode, result.out, result.err};
    };
}

class HostileNamesSaved : public ::testing::TestWithParam<HostileReport> {};

TEST_P(HostileNamesSaved, UnderTheNamesReportedAndOnlyDeadPartialFilesGo) {
    HostileSite site;
    TemporaryDirectory folder;
    PlantDeadPartialsAndKeptFiles(folder.path());
    SaveTheHostileTable(Runner(site), folder.path().string(), GetParam());
    SaveOnceMoreAndKeepEverything(Runner(site), folder.path().string());
}

INSTANTIATE_TEST_SUITE_P(Reports, HostileNamesSaved,
                         ::testing::Values(HostileReport::Json, HostileReport::Text),
                         [](const auto& info) {
                             return std::string(info.param == HostileReport::Json ? "Json"
                                                                                  : "Text");
                         });

TEST(HostileTemplates, AreUsageErrorsThatSayWhy) {
    HostileSite site;
    TemporaryDirectory folder;
    RefuseTheHostileTemplates(Runner(site), site, folder.path().string());
}

// --- A USB stick: exFAT through FUSE ---------------------------------------------------------

// A system program, wherever Debian puts it; empty when it is not installed.
std::string SystemProgram(const std::string& name) {
    for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const fs::path path = fs::path(folder) / name;
        if (fs::exists(path)) return path.string();
    }
    return {};
}

// Runs a system program; empty when it succeeded, else what went wrong.
std::string RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr) {
    const std::string path = SystemProgram(argv.front());
    if (path.empty()) return argv.front() + " is not installed (scripts/setup.sh test)";
    std::vector<std::string> command = argv;
    command.front() = path;
    const CommandResult result = RunCommand({.argv = command});
    if (out != nullptr) *out = result.out;
    if (!result.exited || result.exitCode != 0) {
        return argv.front() + " failed (" + std::to_string(result.exitCode) + "): " + result.err;
    }
    return {};
}

// An exFAT file system in an image file on a loop device, mounted through FUSE (exfat-fuse) as
// a USB stick is. Made by the test, unmounted, detached and removed when it goes, however the
// test ended. Needs root and /dev/fuse.
class ExfatStick {
  public:
    explicit ExfatStick(const fs::path& work)
        : image_(work / "stick.img"), folder_(work / "stick") {}
    ~ExfatStick() {
        Unmount();
        if (!loop_.empty()) RunProgram({"losetup", "-d", loop_});
    }
    ExfatStick(const ExfatStick&) = delete;
    ExfatStick& operator=(const ExfatStick&) = delete;

    // Makes the file system and mounts it; empty once mounted, else what failed.
    std::string Make() {
        if (!fs::exists("/dev/fuse")) return "/dev/fuse is missing: FUSE cannot mount here";
        std::error_code error;
        fs::create_directory(folder_, error);
        { std::ofstream image(image_, std::ios::binary); }
        fs::resize_file(image_, 64 * 1024 * 1024, error);
        if (error) return "cannot make the image: " + error.message();
        if (std::string failed = RunProgram({"mkfs.exfat", image_.string()}); !failed.empty()) {
            return failed;
        }
        std::string device;
        if (std::string failed =
                RunProgram({"losetup", "--find", "--show", image_.string()}, &device);
            !failed.empty()) {
            return failed;
        }
        while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) {
            device.pop_back();
        }
        if (device.empty()) return "losetup named no loop device";
        loop_ = device;
        return Mount();
    }

    std::string Mount() {
        std::string failed = RunProgram({"mount.exfat-fuse", loop_, folder_.string()});
        if (failed.empty()) mounted_ = true;
        return failed;
    }
    std::string Unmount() {
        if (!mounted_) return {};
        std::string failed = RunProgram({"umount", folder_.string()});
        if (failed.empty()) mounted_ = false;
        return failed;
    }

    const fs::path& folder() const { return folder_; }

  private:
    fs::path image_;
    fs::path folder_;
    std::string loop_;  // the loop device, once attached
    bool mounted_ = false;
};

TEST(HostileNamesOnExfat, SaveUnderTheNamesReportedAndReadBackUnchanged) {
    TemporaryDirectory work;
    ExfatStick stick(work.path());
    const std::string cannot = stick.Make();
    ASSERT_TRUE(cannot.empty()) << cannot;

    HostileSite site;
    PlantDeadPartialsAndKeptFiles(stick.folder());
    SaveTheHostileTable(Runner(site), stick.folder().string(), HostileReport::Json);
    SaveOnceMoreAndKeepEverything(Runner(site), stick.folder().string());

    // Read back from the stick itself, not from what the mount remembers.
    std::map<std::string, std::string> saved;
    for (const std::string& name : HostileEntries(stick.folder())) {
        saved[name] = HostileFileBytes(stick.folder() / name);
    }
    ASSERT_EQ(stick.Unmount(), "");
    ASSERT_EQ(stick.Mount(), "");
    std::map<std::string, std::string> readBack;
    for (const std::string& name : HostileEntries(stick.folder())) {
        readBack[name] = HostileFileBytes(stick.folder() / name);
    }
    EXPECT_TRUE(readBack == saved) << "the stick holds other names or bytes once mounted again";
    EXPECT_EQ(readBack.size(), saved.size());
    for (const HostileName& row : HostileNames()) {
        if (!row.name.empty()) {
            EXPECT_TRUE(readBack.contains(row.name)) << row.name;
        }
    }
}

}  // namespace
}  // namespace qubrelo::testing
