// What qubrelo-get tells, and where it cannot: a standard output that fails ends the run with a
// status of its own and one line on standard error; every message that quotes a path or a value
// reaches a terminal escaped; and a run stopped early counts the links it left, read or not.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/app/get/CommandRun.h"
#include "tests/app/get/SavedRun.h"
#include "tests/platform/http/SiteStandIn.h"
#include "tests/platform/http/TestServer.h"

namespace qubrelo::testing {
namespace {

namespace fs = std::filesystem;

std::uint64_t SizeOf(const std::string& id) { return 50000 + std::stoull(id) * 7; }

std::string LookupReply(const std::string& id) {
    return nlohmann::json{{"code", 0}, {"info", {{"sound", {{"soundurl_64", id + ".mp3"}}}}}}
        .dump();
}

// A loopback site whose every numeric id has a file of SizeOf(id) bytes. A lookup may be held
// back until the test lets it go, and a file may stall after its first bytes.
class Site {
  public:
    struct Behaviour {
        std::set<std::string> heldLookups;  // answered once `go` is ready
        std::set<std::string> stalledFiles;
    };

    explicit Site(Behaviour behaviour = {})
        : behaviour_(std::move(behaviour)), go_(release_.get_future().share()) {
        site_.SetHandler([this](const RecordedRequest& request) { return Answer(request); });
    }
    ~Site() { Release(); }
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    void Release() {
        const std::lock_guard guard(lock_);
        if (!released_) release_.set_value();
        released_ = true;
    }
    std::vector<std::string> HostArgs() const { return site_.Args(); }
    std::size_t FileRequests() const { return site_.FileRequests(); }

  private:
    Reply Answer(const RecordedRequest& request) const {
        if (SiteStandIn::IsLookup(request)) {
            const std::string id = SiteStandIn::LookupId(request);
            // An id with more than digits names the file of its digits.
            const std::string body = LookupReply(id.substr(0, id.find_first_not_of("0123456789")));
            Reply reply = Reply::Raw("");
            if (behaviour_.heldLookups.contains(id)) reply.ThenWaitFor(go_);
            reply.Then("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n" + body);
            return reply;
        }
        const std::string id = request.target.substr(1, request.target.size() - 5);
        if (behaviour_.stalledFiles.contains(id)) {
            return Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n")
                .Then(std::string(100000, 'x'))
                .ThenStall();
        }
        return Reply::Generated(SizeOf(id));
    }

    const Behaviour behaviour_;
    std::mutex lock_;
    std::promise<void> release_;
    bool released_ = false;
    const std::shared_future<void> go_;
    SiteStandIn site_;  // last: it stops before what its handler reads goes
};

std::vector<std::string> Command(const Site& site, const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUBRELO_GET_PATH};
    for (const std::string& arg : site.HostArgs()) argv.push_back(arg);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::size_t Occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// --- A standard output that fails ----------------------------------------------------------------

enum class Output { DevFull, Closed, ReaderClosesAfterOneLine };

struct OutputCase {
    const char* name;
    Output output;
    const char* reason;
};

class FailingOutput : public ::testing::TestWithParam<OutputCase> {};

// The run stops, says so once with the reason, exits with 3, and every save it reported done is
// there whole, with nothing else left in the folder. Link 2's lookup is held until the reader has
// gone, so its line is written after the pipe closed.
TEST_P(FailingOutput, IsToldOnceAndEndsTheRunWithThree) {
    const OutputCase& c = GetParam();
    Site site({.heldLookups = {"2"}, .stalledFiles = {}});
    if (c.output != Output::ReaderClosesAfterOneLine) site.Release();
    TemporaryDirectory directory;
    CommandRun run{.argv = Command(site, {"--json", "-j", "1", "-o", "{id}.mp3", "-d",
                                          directory.path().string(), "1", "2", "3"})};
    if (c.output == Output::DevFull) run.outputFile = "/dev/full";
    if (c.output == Output::Closed) run.outputClosed = true;
    if (c.output == Output::ReaderClosesAfterOneLine) {
        run.closeOutputWhen = [&site](const CommandResult& sofar) {
            if (sofar.out.find('\n') == std::string::npos) return false;
            site.Release();
            return true;
        };
    }
    const CommandResult result = RunCommand(run);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_EQ(Occurrences(result.err, "无法写入标准输出"), 1u) << result.err;
    EXPECT_NE(result.err.find(std::string("qubrelo-get：无法写入标准输出：") + c.reason + "\n"),
              std::string::npos)
        << result.err;
    if (c.output == Output::ReaderClosesAfterOneLine) {
        EXPECT_TRUE(result.out.starts_with("{\"link\":\"1\"")) << result.out;
    }

    std::set<fs::path> reported;
    const std::regex done("完成：(\\d+)\n");
    for (auto match = std::sregex_iterator(result.err.begin(), result.err.end(), done);
         match != std::sregex_iterator(); ++match) {
        const std::string id = (*match)[1];
        reported.insert(directory.path() / (id + ".mp3"));
        EXPECT_TRUE(HoldsGeneratedFrom(directory.path() / (id + ".mp3"), 0, SizeOf(id)));
    }
    EXPECT_TRUE(reported.contains(directory.path() / "1.mp3")) << result.err;
    if (c.output == Output::ReaderClosesAfterOneLine) {
        EXPECT_TRUE(reported.contains(directory.path() / "2.mp3")) << result.err;
    }
    std::set<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(directory.path())) entries.insert(entry.path());
    EXPECT_EQ(entries, reported);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingOutput,
                         ::testing::Values(OutputCase{"dev_full", Output::DevFull, "设备已满"},
                                           OutputCase{"closed", Output::Closed, "没有打开"},
                                           OutputCase{"pipe_reader_gone",
                                                      Output::ReaderClosesAfterOneLine,
                                                      "读取的一端已关闭"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The help and the version are output too, of the window's program as well.
TEST(FailingOutput, HelpAndVersionThatCannotBeWrittenFail) {
    struct Program {
        const char* path;
        int exitCode;
        const char* told;
    };
    const std::vector<Program> programs = {
        {QUBRELO_GET_PATH, 3, "qubrelo-get：无法写入标准输出："},
#ifdef QUBRELO_WINDOW_PATH
        {QUBRELO_WINDOW_PATH, 1, "qubrelo: standard output could not be written\n"},
#endif
    };
    for (const Program& program : programs) {
        for (const char* option : {"--help", "--version"}) {
            for (const bool closed : {false, true}) {
                CommandRun run{.argv = {program.path, option}};
                if (closed) {
                    run.outputClosed = true;
                } else {
                    run.outputFile = "/dev/full";
                }
                const CommandResult result = RunCommand(run);
                const std::string what =
                    std::string(program.path) + " " + option + (closed ? " closed" : " full");
                ASSERT_TRUE(result.exited) << what;
                EXPECT_EQ(result.exitCode, program.exitCode) << what;
                EXPECT_EQ(Occurrences(result.err, program.told), 1u) << what << ": " << result.err;
            }
        }
    }
}

// --- Messages that quote a path or a value, on a terminal ---------------------------------------

// A title change (OSC ... BEL), a colour (CSI) and a C1 CSI: what a hostile name would hold.
const std::string kHostile =
    "\x1b]0;owned\x07\x1b[31m\xc2\x9b"
    "2J";
const std::string kShown = "\\x1b]0;owned\\x07\\x1b[31m\\xc2\\x9b2J";

// What a row's set-up makes: the run, and the words of the message that must quote kHostile.
struct Scene {
    CommandRun run;
    std::string marker;
};

struct EscapeCase {
    const char* name;
    std::function<Scene(const Site& site, const fs::path& folder)> make;
};

void WriteSettings(const fs::path& configHome, const std::string& text, fs::perms perms) {
    fs::create_directories(configHome / "qubrelo");
    std::ofstream(configHome / "qubrelo" / "qubrelo.conf") << text;
    fs::permissions(configHome / "qubrelo" / "qubrelo.conf", perms);
}

constexpr fs::perms kReadableByOthers =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;

Scene OnTerminal(std::vector<std::string> argv, std::string marker) {
    Scene scene{.run = {.argv = std::move(argv), .errorOnTerminal = true},
                .marker = std::move(marker)};
    return scene;
}

const EscapeCase kEscapeCases[] = {
    {"settings_warning_path",
     [](const Site& site, const fs::path& folder) {
         const fs::path home = folder / ("config" + kHostile);
         WriteSettings(home, "proxy=http://user:secret@127.0.0.1:9\n", kReadableByOthers);
         Scene scene = OnTerminal(Command(site, {"not a link"}), "chmod 600");
         scene.run.configHome = home;
         return scene;
     }},
    {"settings_file_path_in_an_error",
     [](const Site&, const fs::path& folder) {
         const fs::path home = folder / ("config" + kHostile);
         WriteSettings(home, "api-host=a host/with a path\n", kPrivate);
         Scene scene = OnTerminal({QUBRELO_GET_PATH, "1"}, "api-host");
         scene.run.configHome = home;
         return scene;
     }},
    {"settings_value",
     [](const Site&, const fs::path& folder) {
         WriteSettings(folder / "config", "dir=\"/gone/" + kHostile + "\"\n", kPrivate);
         Scene scene = OnTerminal({QUBRELO_GET_PATH, "1"}, "dir");
         scene.run.configHome = folder / "config";
         return scene;
     }},
    {"settings_key",
     [](const Site&, const fs::path& folder) {
         WriteSettings(folder / "config", kHostile + "=1\n", kPrivate);
         Scene scene = OnTerminal({QUBRELO_GET_PATH, "1"}, "qubrelo.conf");
         scene.run.configHome = folder / "config";
         return scene;
     }},
    {"save_directory_missing",
     [](const Site& site, const fs::path& folder) {
         return OnTerminal(Command(site, {"-d", (folder / ("gone" + kHostile)).string(), "1"}),
                           "不是目录");
     }},
    {"input_file_unreadable",
     [](const Site& site, const fs::path& folder) {
         return OnTerminal(Command(site, {"-i", (folder / ("gone" + kHostile)).string()}),
                           "无法读取链接文件");
     }},
    {"input_file_a_directory",
     [](const Site& site, const fs::path& folder) {
         fs::create_directory(folder / ("list" + kHostile));
         return OnTerminal(Command(site, {"-i", (folder / ("list" + kHostile)).string()}),
                           "读取链接文件出错");
     }},
    {"input_read_error",
     [](const Site& site, const fs::path& folder) {
         // Reading a process's memory from address 0 fails (EIO) once the file is open.
         fs::create_symlink("/proc/self/mem", folder / ("list" + kHostile));
         return OnTerminal(Command(site, {"-i", (folder / ("list" + kHostile)).string()}),
                           "读取链接文件出错");
     }},
    {"link_and_its_failure",
     [](const Site& site, const fs::path&) {
         return OnTerminal(Command(site, {"x" + kHostile}), "链接中没有 #id");
     }},
    {"unknown_option",
     [](const Site& site, const fs::path&) {
         return OnTerminal(Command(site, {"--" + kHostile, "1"}), "未知选项");
     }},
    {"template_field",
     [](const Site& site, const fs::path&) {
         return OnTerminal(Command(site, {"-o", "{" + kHostile + "}", "1"}), "模板无效");
     }},
    {"saved_path_on_a_terminal",
     [](const Site& site, const fs::path& folder) {
         const fs::path directory = folder / ("saved" + kHostile);
         fs::create_directory(directory);
         // Quiet: no rows, whose own sequences would mix with what is looked for.
         Scene scene = OnTerminal(
             Command(site, {"-q", "-o", "{id}.mp3", "-d", directory.string(), "1"}), "已保存");
         scene.run.outputOnTerminal = true;
         return scene;
     }},
    {"uncounted_input_in_the_summary",
     [](const Site& site, const fs::path& folder) {
         fs::create_symlink("/dev/zero", folder / ("endless" + kHostile));
         Scene scene = OnTerminal(Command(site, {"-i", (folder / ("endless" + kHostile)).string()}),
                                  "无法计数");
         scene.run.interruptWhen = [](const CommandResult& sofar) {
             return sofar.err.find("链接过长") != std::string::npos;
         };
         return scene;
     }},
#ifdef QUBRELO_WINDOW_PATH
    {"window_settings_file_path_in_an_error",
     [](const Site&, const fs::path& folder) {
         const fs::path home = folder / ("config" + kHostile);
         WriteSettings(home, "api-host=a host/with a path\n", kPrivate);
         Scene scene = OnTerminal({QUBRELO_WINDOW_PATH}, "api-host");
         scene.run.configHome = home;
         return scene;
     }},
    {"window_settings_value",
     [](const Site&, const fs::path& folder) {
         WriteSettings(folder / "config", "dir=\"/gone/" + kHostile + "\"\n", kPrivate);
         Scene scene = OnTerminal({QUBRELO_WINDOW_PATH}, "dir");
         scene.run.configHome = folder / "config";
         return scene;
     }},
    {"window_settings_warning_path",
     [](const Site&, const fs::path& folder) {
         const fs::path home = folder / ("config" + kHostile);
         WriteSettings(home, "proxy=http://user:secret@127.0.0.1:9\n", kReadableByOthers);
         Scene scene = OnTerminal({QUBRELO_WINDOW_PATH}, "chmod 600");
         scene.run.configHome = home;
         // The window starts once it has warned: offscreen, and ended once the warning is there.
         scene.run.environment = {"QT_QPA_PLATFORM=offscreen"};
         scene.run.interruptWhen = [](const CommandResult& sofar) {
             return sofar.err.find("chmod 600") != std::string::npos;
         };
         scene.run.interruptSignal = SIGTERM;
         return scene;
     }},
#endif
};

class EscapedOnTerminal : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapedOnTerminal, NoControlArrivesAndItsEscapeDoes) {
    Site site;
    TemporaryDirectory folder;
    const Scene scene = GetParam().make(site, folder.path());
    const CommandResult result = RunCommand(scene.run);
    // Ended by itself, or by the signal the row sent it.
    ASSERT_TRUE(result.exited || scene.run.interruptWhen) << result.err;
    EXPECT_NE(result.err.find(scene.marker), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(kShown), std::string::npos) << result.err;
    for (const std::string_view raw : {"\x1b", "\x07", "\xc2\x9b"}) {
        EXPECT_EQ(result.err.find(raw), std::string::npos)
            << ::testing::PrintToString(std::string(raw)) << " in "
            << ::testing::PrintToString(result.err);
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, EscapedOnTerminal, ::testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With rows, the only sequences on the terminal are the rows' own (up, erase the line): the id
// a row shows arrives escaped. (An id passes through code page 936, which has no C1 controls.)
TEST(EscapedOnTerminal, ARowShowsItsIdEscaped) {
    Site site({.heldLookups = {}, .stalledFiles = {"7"}});
    TemporaryDirectory directory;
    const std::string shownId = "7\\x1b]0;owned\\x07\\x1b[31m  ";
    const CommandResult result = RunCommand(
        {.argv = Command(site, {"-d", directory.path().string(), "s#id=7\x1b]0;owned\x07\x1b[31m"}),
         .errorOnTerminal = true,
         .outputOnTerminal = true,
         .interruptWhen = [&](const CommandResult& sofar) {
             return sofar.err.find(shownId) != std::string::npos;
         }});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 130);
    EXPECT_NE(result.err.find(shownId), std::string::npos) << result.err;
    const std::string rest =
        std::regex_replace(result.err, std::regex("\x1b\\[(\\d+A|2K)"), std::string());
    for (const std::string_view raw : {"\x1b", "\x07", "\xc2\x9b"}) {
        EXPECT_EQ(rest.find(raw), std::string::npos)
            << ::testing::PrintToString(std::string(raw)) << " in "
            << ::testing::PrintToString(result.err);
    }
}

// --- What an interrupted run leaves ------------------------------------------------------------

struct LeftCase {
    const char* name;
    // The arguments after the hosts, given a file of 150 links "1001".. and one of 300.
    std::function<std::vector<std::string>(const fs::path& of150, const fs::path& of300)> args;
    std::string input;  // on standard input, which stays open
    const char* summary;
};

std::string Lines(int from, int count) {
    std::string lines;
    for (int id = from; id < from + count; ++id) lines += std::to_string(id) + "\n";
    return lines;
}

class InterruptedRun : public ::testing::TestWithParam<LeftCase> {};

// The first link's file stalls at one job; Ctrl-C comes once it is asked for. Every other link
// is left, whether it waited for a worker, was read ahead, or was never read.
TEST_P(InterruptedRun, CountsEveryLinkNotStartedReadOrNot) {
    const LeftCase& c = GetParam();
    Site site({.heldLookups = {}, .stalledFiles = {"1"}});
    TemporaryDirectory folder;
    const fs::path of150 = folder.path() / "150.txt";
    const fs::path of300 = folder.path() / "300.txt";
    std::ofstream(of150) << Lines(1001, 150);
    std::ofstream(of300) << "# three hundred\n" + Lines(1, 300);
    std::vector<std::string> args = {"--json", "-j", "1", "-d", folder.path().string()};
    for (std::string& arg : c.args(of150, of300)) args.push_back(std::move(arg));
    const CommandResult result = RunCommand(
        {.argv = Command(site, args),
         .input = c.input,
         .interruptWhen = [&site](const CommandResult&) { return site.FileRequests() == 1; },
         .closeInputWhen = [](const CommandResult&) { return false; }});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_EQ(Occurrences(result.err, "已中断，"), 1u) << result.err;
    EXPECT_NE(result.err.find(std::string(c.summary) + "\n"), std::string::npos) << result.err;
    EXPECT_EQ(site.FileRequests(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptedRun,
    ::testing::Values(LeftCase{"command_line_beyond_the_window",
                               [](const fs::path&, const fs::path&) {
                                   std::vector<std::string> links;
                                   for (int id = 1; id <= 100; ++id)
                                       links.push_back(std::to_string(id));
                                   return links;
                               },
                               "", "已中断，99 个链接没有处理"},
                      LeftCase{"file_of_300",
                               [](const fs::path&, const fs::path& of300) {
                                   return std::vector<std::string>{"-i", of300.string()};
                               },
                               "", "已中断，299 个链接没有处理"},
                      LeftCase{"files_and_links_after_them",
                               [](const fs::path& of150, const fs::path& of300) {
                                   return std::vector<std::string>{
                                       "1", "-i", of150.string(), "2", "-i", of300.string(), "3"};
                               },
                               "", "已中断，452 个链接没有处理"},
                      LeftCase{"standard_input_still_open",
                               [](const fs::path&, const fs::path&) {
                                   return std::vector<std::string>{"-i", "-", "9"};
                               },
                               Lines(1, 300),
                               "已中断，300 个链接没有处理；标准输入中还未读取的链接无法计数"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qubrelo::testing
