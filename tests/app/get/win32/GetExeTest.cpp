// qubrelo-get.exe end to end under wine, against a loopback stand-in of the site started here:
// the list as JSON, a save with exact bytes under a Chinese name, a bad link, a usage error,
// Ctrl-C in its console stopping a save with nothing partial left, and the table of hostile ids
// and templates (tests/app/get/HostileNames.h) giving the same names as on Linux.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/get/HostileNames.h"
#include "tests/platform/http/SiteStandIn.h"
#include "tests/platform/http/TestServer.h"
#include "tests/programs/win32/Programs.h"
#include "text/win32/WideText.h"

namespace qubrelo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path PathOf(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

struct Result {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

std::string FileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An owned handle for the runs below.
struct Handle {
    HANDLE value = nullptr;
    ~Handle() { Close(); }
    void Close() {
        if (value != nullptr && value != INVALID_HANDLE_VALUE) ::CloseHandle(value);
        value = nullptr;
    }
};

// Runs qubrelo-get.exe with its standard output and error in files and no standard input; with
// a console of its own when interruptWhen is given, which is asked every 50 ms and, once it
// holds, has the helper press Ctrl-C in that console. Ended after 60 s (exit code stays unset).
Result RunGet(const std::vector<std::string>& args, const fs::path& folder,
              const std::function<bool()>& interruptWhen = {}) {
    std::wstring command = QuotedArgument((ProgramFolder() / L"qubrelo-get.exe").wstring());
    for (const std::string& arg : args) command += L" " + QuotedArgument(win32::WideFromUtf8(arg));
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const fs::path outFile = folder / L"out.txt";
    const fs::path errFile = folder / L"err.txt";
    Handle out{::CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                             CREATE_ALWAYS, 0, nullptr)};
    Handle err{::CreateFileW(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                             CREATE_ALWAYS, 0, nullptr)};
    Handle in{::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherited, OPEN_EXISTING, 0,
                            nullptr)};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.value;
    startup.hStdOutput = out.value;
    startup.hStdError = err.value;
    PROCESS_INFORMATION process{};
    const DWORD flags = interruptWhen ? CREATE_NEW_CONSOLE : 0;
    Result result;
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                         folder.c_str(), &startup, &process) == FALSE) {
        ADD_FAILURE() << "qubrelo-get.exe did not start: " << ::GetLastError();
        return result;
    }
    Handle processHandle{process.hProcess};
    Handle thread{process.hThread};
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool interrupted = false;
    while (::WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::TerminateProcess(process.hProcess, 0xFFFFFFFF);
            ::WaitForSingleObject(process.hProcess, INFINITE);
            ADD_FAILURE() << "qubrelo-get.exe ran for 60 s";
            return result;
        }
        if (interruptWhen && !interrupted && interruptWhen()) {
            interrupted = true;
            std::wstring helper =
                QuotedArgument((ProgramFolder() / L"get_ctrl_c_helper.exe").wstring()) + L" " +
                std::to_wstring(process.dwProcessId);
            STARTUPINFOW helperStartup{};
            helperStartup.cb = sizeof helperStartup;
            PROCESS_INFORMATION helperProcess{};
            if (::CreateProcessW(nullptr, helper.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &helperStartup, &helperProcess) == FALSE) {
                ADD_FAILURE() << "the Ctrl-C helper did not start";
                continue;
            }
            Handle helperHandle{helperProcess.hProcess};
            Handle helperThread{helperProcess.hThread};
            ::WaitForSingleObject(helperProcess.hProcess, 30000);
            DWORD helperExit = 1;
            ::GetExitCodeProcess(helperProcess.hProcess, &helperExit);
            EXPECT_EQ(helperExit, 0u) << "the helper could not press Ctrl-C";
        }
    }
    ::GetExitCodeProcess(process.hProcess, &result.exitCode);
    // Closed before they are read, and before the next run writes them again.
    out.Close();
    err.Close();
    result.out = FileBytes(outFile);
    result.err = FileBytes(errFile);
    return result;
}

class GetExe : public ::testing::Test {
  protected:
    TemporaryDirectory folder_;
    SiteStandIn site_;
};

TEST_F(GetExe, ListsTheBitratesAsJson) {
    site_.SetSound("7", {{"soundurl_64", "64/7.mp3"}, {"soundurl", "src/7.mp3"}});
    const Result result = RunGet(site_.Args({"--list", "--json", "7"}), folder_.path());
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    // The link's line, then the run's summary.
    const std::size_t lineEnd = result.out.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << result.out;
    const json line = json::parse(result.out.substr(0, lineEnd));
    json summary = json::parse(result.out.substr(lineEnd + 1));
    EXPECT_EQ(summary["summary"]["listed"], 1) << result.out;
    EXPECT_EQ(line["id"], "7");
    EXPECT_EQ(line["available"],
              (json{{"32", false}, {"64", true}, {"128", false}, {"source", true}}));
}

TEST_F(GetExe, SavesTheExactBytesUnderAChineseName) {
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7919) & 0xFF);
    site_.SetSound("8", {{"soundurl_128", "128/8.mp3"}});
    site_.SetFile("/128/8.mp3", Reply::Http(200, "OK", bytes));
    const std::string target = Utf8(folder_.path()) + "/保存 目录";
    fs::create_directory(PathOf(target));
    const Result result =
        RunGet(site_.Args({"-d", target, "-o", "声音{id}.{ext}", "8"}), folder_.path());
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    const fs::path saved = PathOf(target + "/声音8.MP3");
    const std::string savedBytes = FileBytes(saved);
    EXPECT_EQ(savedBytes.size(), bytes.size());
    EXPECT_TRUE(savedBytes == bytes) << "the saved bytes differ from the served ones";
    EXPECT_EQ(std::distance(fs::directory_iterator(PathOf(target)), fs::directory_iterator()), 1);
    EXPECT_NE(result.out.find("声音8.MP3"), std::string::npos) << result.out;
}

TEST_F(GetExe, ABadLinkFailsWithOne) {
    const Result result = RunGet(site_.Args({"not a link"}), folder_.path());
    EXPECT_EQ(result.exitCode, 1u) << result.err;
    EXPECT_NE(result.err.find("not a link"), std::string::npos) << result.err;
}

TEST_F(GetExe, AUsageErrorFailsWithTwo) {
    const Result result = RunGet({"--no-such-option"}, folder_.path());
    EXPECT_EQ(result.exitCode, 2u) << result.err;
    EXPECT_NE(result.err.find("qubrelo-get："), std::string::npos) << result.err;
}

TEST_F(GetExe, CtrlCStopsTheSaveWithNothingPartialLeft) {
    site_.SetSound("5", {{"soundurl_64", "5.mp3"}});
    site_.SetFile("/5.mp3", Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n")
                                .Then(std::string(100000, 'x'))
                                .ThenStall());
    const fs::path target = folder_.path() / L"saves";
    fs::create_directory(target);
    const Result result = RunGet(site_.Args({"-d", Utf8(target), "5"}), folder_.path(),
                                 [&] { return site_.FilesAsked(); });
    EXPECT_EQ(result.exitCode, 130u) << result.err;
    EXPECT_TRUE(fs::is_empty(target)) << result.err;
}

// The hostile table: names Windows would refuse or change (devices, reserved characters, a
// trailing dot or space) are saved under the names reported, which are Linux's too; the dead
// partial files of every name shape go and the other files stay; a template breaking the rules
// is a usage error.
class GetExeHostile : public ::testing::Test {
  protected:
    HostileRunner Runner() {
        return [this](const std::vector<std::string>& args) {
            const Result result = RunGet(site_.Args(args), work_.path());
            return HostileRun{result.exitCode != 0xFFFFFFFF, static_cast<int>(result.exitCode),
                              result.out, result.err};
        };
    }

    TemporaryDirectory work_;
    HostileSite site_;
};

class GetExeHostileNames : public GetExeHostile,
                           public ::testing::WithParamInterface<HostileReport> {};

TEST_P(GetExeHostileNames, SavedUnderTheNamesReportedAndOnlyDeadPartialFilesGo) {
    const fs::path folder = work_.path() / L"saves";
    fs::create_directory(folder);
    PlantDeadPartialsAndKeptFiles(folder);
    SaveTheHostileTable(Runner(), Utf8(folder), GetParam());
    SaveOnceMoreAndKeepEverything(Runner(), Utf8(folder));
}

INSTANTIATE_TEST_SUITE_P(Reports, GetExeHostileNames,
                         ::testing::Values(HostileReport::Json, HostileReport::Text),
                         [](const auto& info) {
                             return std::string(info.param == HostileReport::Json ? "Json"
                                                                                  : "Text");
                         });

TEST_F(GetExeHostile, TemplatesBreakingTheRulesAreUsageErrors) {
    const fs::path folder = work_.path() / L"saves";
    fs::create_directory(folder);
    RefuseTheHostileTemplates(Runner(), site_, Utf8(folder));
}

}  // namespace
}  // namespace qubrelo::testing
