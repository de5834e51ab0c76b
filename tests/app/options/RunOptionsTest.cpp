#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/options/BuiltIn.h"
#include "app/options/PathText.h"
#include "app/options/RunOptions.h"
#include "app/options/ValueChecks.h"

using namespace qubrelo::options;

namespace {

std::vector<std::string> Args(const std::vector<std::string>& given) {
    std::vector<std::string> arguments{"qubrelo"};
    arguments.insert(arguments.end(), given.begin(), given.end());
    return arguments;
}

// A folder of its own under the system's temporary folder, removed with all it holds.
class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("qubrelo-options-test-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    EXPECT_TRUE(file.good()) << path;
}

// A temporary folder with a settings file of the given lines, and a save folder beside it.
class SettingsFolder {
  public:
    SettingsFolder() { std::filesystem::create_directory(temporary_.Path() / "saves"); }

    std::filesystem::path Write(const std::string& lines) const {
        WriteFile(FilePath(), lines);
        return FilePath();
    }
    std::filesystem::path FilePath() const { return temporary_.Path() / "qubrelo.conf"; }
    std::string SaveFolder() const {
        const std::u8string text = (temporary_.Path() / "saves").generic_u8string();
        return std::string(text.begin(), text.end());
    }
    std::string Path() const { return Utf8Text(temporary_.Path()); }

  private:
    TemporaryFolder temporary_;
};

// Sets an environment variable (or removes it, with nullopt) for one test.
void SetVariable(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name, value ? value->c_str() : "");
#else
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
#endif
}

class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::optional<std::string>& value)
        : name_(name),
          before_(std::getenv(name) != nullptr ? std::optional<std::string>(std::getenv(name))
                                               : std::nullopt) {
        SetVariable(name, value);
    }
    ~ScopedVariable() { SetVariable(name_, before_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> before_;
};

// Paths the settings file takes as absolute on this system (Windows' have a drive), which exist
// nowhere.
#ifdef _WIN32
const std::string kMissingFolder = "C:/nonexistent/qubrelo";
const std::string kArchivePath = "C:/srv/saved.txt";
#else
const std::string kMissingFolder = "/nonexistent/qubrelo";
const std::string kArchivePath = "/srv/saved.txt";
#endif

const HostValues kBuiltIn{.siteDomain = "site.example",
                          .apiHost = "api.site.example",
                          .staticHost = "static.site.example",
                          .updateHost = "update.site.example"};

}  // namespace

struct CheckCase {
    const char* name;
    std::optional<std::string> (*check)(std::string_view, Language);
    std::string value;
    bool accepted;
};

class ValueCheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(ValueCheckTest, AcceptsOrRefusesWithAReason) {
    const CheckCase& row = GetParam();
    const std::optional<std::string> refused = row.check(row.value, Language::English);
    EXPECT_EQ(!refused.has_value(), row.accepted) << row.value << ": " << refused.value_or("");
    // The same judgement in the other language, in its own words.
    const std::optional<std::string> chinese = row.check(row.value, Language::Chinese);
    EXPECT_EQ(chinese.has_value(), refused.has_value()) << chinese.value_or("");
    if (refused) {
        EXPECT_FALSE(refused->empty());
        ASSERT_TRUE(chinese);
        EXPECT_NE(*chinese, *refused);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ValueCheckTest,
    testing::Values(
        CheckCase{"host", CheckHostValue, "api.example", true},
        CheckCase{"host_with_port", CheckHostValue, "127.0.0.1:8080", true},
        CheckCase{"ipv6_host_with_port", CheckHostValue, "[::1]:8080", true},
        CheckCase{"empty_host", CheckHostValue, "", false},
        CheckCase{"host_with_path", CheckHostValue, "api.example/x", false},
        CheckCase{"host_with_query", CheckHostValue, "api.example?x", false},
        CheckCase{"host_with_fragment", CheckHostValue, "api.example#x", false},
        CheckCase{"host_with_user", CheckHostValue, "user@api.example", false},
        CheckCase{"host_with_space", CheckHostValue, "api example", false},
        CheckCase{"host_with_tab", CheckHostValue, "api\texample", false},
        CheckCase{"host_with_quote", CheckHostValue, "api\".example", false},
        CheckCase{"text_chinese", CheckTextValue, "站.example", true},
        CheckCase{"text_empty", CheckTextValue, "", true},
        CheckCase{"text_quote", CheckTextValue, "site\".example", false},
        CheckCase{"text_backslash", CheckTextValue, "site\\.example", false},
        CheckCase{"text_line_break", CheckTextValue, "site\n.example", false},
        CheckCase{"text_carriage_return", CheckTextValue, "site\r.example", false},
        CheckCase{"text_outside_code_page", CheckTextValue, "site\xF0\x9F\x8E\xB5.example", false},
        CheckCase{"text_malformed_utf8", CheckTextValue, "site\xFF.example", false},
        CheckCase{"proxy_host_port", CheckProxyValue, "127.0.0.1:3128", true},
        CheckCase{"proxy_url", CheckProxyValue, "http://proxy.example:3128", true},
        CheckCase{"proxy_credentials", CheckProxyValue, "http://us%40er:p%3Ass@127.0.0.1:8", true},
        CheckCase{"proxy_socks", CheckProxyValue, "socks5h://127.0.0.1:1080", true},
        CheckCase{"proxy_ipv6", CheckProxyValue, "http://[::1]:3128", true},
        CheckCase{"proxy_without_port", CheckProxyValue, "http://proxy.example", true},
        CheckCase{"proxy_empty", CheckProxyValue, "", false},
        CheckCase{"proxy_unknown_scheme", CheckProxyValue, "ftp://proxy.example:21", false},
        CheckCase{"proxy_port_too_big", CheckProxyValue, "http://proxy.example:65536", false},
        CheckCase{"proxy_port_not_number", CheckProxyValue, "proxy.example:port", false},
        CheckCase{"proxy_with_path", CheckProxyValue, "http://proxy.example:3128/x", false},
        CheckCase{"proxy_with_space", CheckProxyValue, "http://proxy example:3128", false},
        CheckCase{"proxy_non_ascii", CheckProxyValue, "http://代理.example:3128", false},
        CheckCase{"proxy_no_host", CheckProxyValue, "http://:3128", false}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(ProxyValueTest, NormalizedForEveryTransfer) {
    struct Row {
        const char* given;
        const char* normalized;
    };
    const Row rows[] = {
        {"127.0.0.1:3128", "http://127.0.0.1:3128"},
        {"https://proxy.example:8443", "https://proxy.example:8443"},
        {"socks5h://proxy.example", "socks5h://proxy.example"},
        {"http://[::1]:3128", "http://[::1]:3128"},
        {"http://user:secret@proxy.example:3128", "http://user:secret@proxy.example:3128"},
        // Separators of a proxy list ("=", ";") and the "@" end up encoded, the rest decoded.
        {"http://us%40er:a=b;c%3A@proxy.example:1", "http://us%40er:a%3Db%3Bc%3A@proxy.example:1"},
        {"http://user@proxy.example:1", "http://user@proxy.example:1"},
    };
    for (const Row& row : rows) {
        ASSERT_FALSE(CheckProxyValue(row.given)) << row.given;
        EXPECT_EQ(NormalizedProxy(row.given), row.normalized) << row.given;
    }
}

TEST(CommandLineTest, HelpAndVersionPrintAndEndWithZero) {
    for (const char* option : {"--help", "-h"}) {
        const auto parsed = ParseCommandLine(Args({option}), "9.8");
        ASSERT_TRUE(std::holds_alternative<Exit>(parsed)) << option;
        const Exit& exit = std::get<Exit>(parsed);
        EXPECT_EQ(exit.exitCode, 0);
        EXPECT_EQ(exit.err, "");
        for (const char* listed : {"--dir", "--site-domain", "--api-host", "--static-host",
                                   "--update-host", "--proxy", "--version", "qubrelo.conf"}) {
            EXPECT_NE(exit.out.find(listed), std::string::npos) << listed;
        }
    }
    for (const char* option : {"--version", "-v"}) {
        const auto parsed = ParseCommandLine(Args({option}), "9.8");
        ASSERT_TRUE(std::holds_alternative<Exit>(parsed)) << option;
        EXPECT_EQ(std::get<Exit>(parsed).exitCode, 0);
        EXPECT_EQ(std::get<Exit>(parsed).out, "qubrelo 9.8\n");
    }
}

TEST(CommandLineTest, VersionIsTheProjectVersion) {
    EXPECT_EQ(Version(), QUBRELO_TEST_PROJECT_VERSION);
}

// The values an Overrides holds, named, for a failure to show which one differs.
std::vector<std::pair<std::string, std::optional<std::string>>> Named(const Overrides& o) {
    return {{"site-domain", o.siteDomain}, {"api-host", o.apiHost}, {"static-host", o.staticHost},
            {"update-host", o.updateHost}, {"proxy", o.proxy},      {"dir", o.saveDirectory},
            {"archive", o.archive}};
}

// "{saves}" in text stands for the save folder beside the settings file.
std::string Filled(std::string text, const SettingsFolder& folder) {
    constexpr std::string_view kSaves = "{saves}";
    for (std::size_t at = text.find(kSaves); at != std::string::npos; at = text.find(kSaves)) {
        text.replace(at, kSaves.size(), folder.SaveFolder());
    }
    return text;
}

// What a source sets, from nothing: the row's changes to an empty Overrides.
using Changes = std::function<void(Overrides&, const SettingsFolder&)>;

struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    bool inTheFolder;  // run from the settings folder, for a relative --dir
    Changes changes;
};

void PrintTo(const CommandLineCase& row, std::ostream* out) { *out << row.name; }

class CommandLineReadTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineReadTest, SetsWhatItGives) {
    const CommandLineCase& row = GetParam();
    const SettingsFolder folder;
    std::vector<std::string> arguments;
    for (const std::string& argument : row.arguments) arguments.push_back(Filled(argument, folder));
    const std::filesystem::path previous = std::filesystem::current_path();
    if (row.inTheFolder) std::filesystem::current_path(PathFromUtf8(folder.Path()));
    const auto parsed = ParseCommandLine(Args(arguments), "1");
    std::filesystem::current_path(previous);
    ASSERT_TRUE(std::holds_alternative<Overrides>(parsed)) << std::get<Exit>(parsed).err;
    Overrides expected;
    row.changes(expected, folder);
    EXPECT_EQ(Named(std::get<Overrides>(parsed)), Named(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLineReadTest,
    testing::Values(
        CommandLineCase{"no_options_change_nothing", {}, false, [](Overrides&, const auto&) {}},
        CommandLineCase{"every_option_reaches_its_value",
                        {"--site-domain", "other.example", "--api-host=127.0.0.1:81",
                         "--static-host", "127.0.0.1:82", "--update-host", "127.0.0.1:83",
                         "--proxy", "http://u:p@127.0.0.1:3128", "--dir", "{saves}"},
                        false,
                        [](Overrides& o, const SettingsFolder& folder) {
                            o.siteDomain = "other.example";
                            o.apiHost = "127.0.0.1:81";
                            o.staticHost = "127.0.0.1:82";
                            o.updateHost = "127.0.0.1:83";
                            o.proxy = "http://u:p@127.0.0.1:3128";
                            o.saveDirectory = folder.SaveFolder();
                        }},
        CommandLineCase{"proxy_without_scheme_gets_http",
                        {"--proxy", "127.0.0.1:3128"},
                        false,
                        [](Overrides& o, const auto&) { o.proxy = "http://127.0.0.1:3128"; }},
        CommandLineCase{"relative_directory_becomes_absolute",
                        {"--dir", "saves/"},
                        true,
                        [](Overrides& o, const SettingsFolder& folder) {
                            const std::u8string canonical =
                                std::filesystem::canonical(PathFromUtf8(folder.SaveFolder()))
                                    .generic_u8string();
                            o.saveDirectory = std::string(canonical.begin(), canonical.end());
                        }}),
    [](const testing::TestParamInfo<CommandLineCase>& info) {
        return std::string(info.param.name);
    });

struct RefusedCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string messagePart;  // the message names what was wrong
};

class CommandLineRefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(CommandLineRefusedTest, EndsWithTwoAndAMessage) {
    const RefusedCase& row = GetParam();
    const auto parsed = ParseCommandLine(Args(row.arguments), "1");
    ASSERT_TRUE(std::holds_alternative<Exit>(parsed));
    const Exit& exit = std::get<Exit>(parsed);
    EXPECT_EQ(exit.exitCode, 2);
    EXPECT_EQ(exit.out, "");
    EXPECT_NE(exit.err.find(row.messagePart), std::string::npos) << exit.err;
    EXPECT_NE(exit.err.find("--help"), std::string::npos) << exit.err;
}

INSTANTIATE_TEST_SUITE_P(
    Refused, CommandLineRefusedTest,
    testing::Values(
        RefusedCase{"unknown_option", {"--colour"}, "colour"},
        RefusedCase{"qt_style_option", {"-platform", "offscreen"}, "platform"},
        RefusedCase{"positional_argument", {"http://site.example/x"}, "http://site.example/x"},
        RefusedCase{"missing_value", {"--api-host"}, "api-host"},
        RefusedCase{"bad_api_host", {"--api-host", "api.example/x"}, "--api-host 'api.example/x'"},
        RefusedCase{"empty_static_host", {"--static-host", ""}, "--static-host ''"},
        RefusedCase{"bad_update_host", {"--update-host=a@b"}, "--update-host 'a@b'"},
        RefusedCase{"quote_in_domain", {"--site-domain", "a\"b"}, "--site-domain"},
        RefusedCase{"bad_proxy", {"--proxy", "ftp://x:1"}, "--proxy 'ftp://x:1'"},
        RefusedCase{"missing_dir", {"--dir", "/nonexistent/qubrelo"}, "not an existing directory"},
        RefusedCase{"dir_is_a_file", {"--dir", "/etc/hostname"}, "not an existing directory"},
        RefusedCase{"archive_is_the_commands_alone", {"--archive", "/tmp/saved.txt"}, "archive"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

struct SettingsCase {
    const char* name;
    std::optional<std::string> lines;  // none: no file at all
    Changes changes;
};

void PrintTo(const SettingsCase& row, std::ostream* out) { *out << row.name; }

class SettingsFileReadTest : public testing::TestWithParam<SettingsCase> {};

// Files as a user writes them by hand read the same as QSettings read them.
TEST_P(SettingsFileReadTest, SetsWhatItHolds) {
    const SettingsCase& row = GetParam();
    const SettingsFolder folder;
    const auto read =
        ReadSettingsFile(row.lines ? folder.Write(Filled(*row.lines, folder)) : folder.FilePath());
    ASSERT_TRUE(std::holds_alternative<Overrides>(read)) << std::get<Exit>(read).err;
    Overrides expected;
    row.changes(expected, folder);
    EXPECT_EQ(Named(std::get<Overrides>(read)), Named(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsFileReadTest,
    testing::Values(
        SettingsCase{"missing_file_sets_nothing", std::nullopt, [](Overrides&, const auto&) {}},
        SettingsCase{"every_key",
                     "site-domain=站.example\napi-host=127.0.0.1:81\n"
                     "static-host = 127.0.0.1:82\n[General]\n"
                     "update-host=127.0.0.1:83\n"
                     "proxy=\"http://u:p@127.0.0.1:3128\"\n"
                     "dir={saves}\n",
                     [](Overrides& o, const SettingsFolder& folder) {
                         o.siteDomain = "站.example";
                         o.apiHost = "127.0.0.1:81";
                         o.staticHost = "127.0.0.1:82";
                         o.updateHost = "127.0.0.1:83";
                         o.proxy = "http://u:p@127.0.0.1:3128";
                         o.saveDirectory = folder.SaveFolder();
                     }},
        SettingsCase{"comments_and_blank_lines",
                     "; hosts\n# of the run\n\napi-host = 127.0.0.1:81 ; mine\n",
                     [](Overrides& o, const auto&) { o.apiHost = "127.0.0.1:81"; }},
        SettingsCase{"a_byte_order_mark_and_crlf",
                     "\xEF\xBB\xBF"
                     "api-host=127.0.0.1:81\r\nproxy=127.0.0.1:3\r\n",
                     [](Overrides& o, const auto&) {
                         o.apiHost = "127.0.0.1:81";
                         o.proxy = "http://127.0.0.1:3";
                     }},
        SettingsCase{"quotes_and_an_escape",
                     "proxy = \"http://u:a,b;c@127.0.0.1:3\"\napi-host=\"\\x61.example\"\n",
                     [](Overrides& o, const auto&) {
                         o.apiHost = "a.example";
                         o.proxy = "http://u:a%2Cb%3Bc@127.0.0.1:3";
                     }},
        SettingsCase{"the_last_of_a_key", "api-host=first.example\napi-host=second.example\n",
                     [](Overrides& o, const auto&) { o.apiHost = "second.example"; }},
        SettingsCase{"the_general_group", "[General]\napi-host=127.0.0.1:81\n",
                     [](Overrides& o, const auto&) { o.apiHost = "127.0.0.1:81"; }}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

struct BadFileCase {
    const char* name;
    std::string lines;
    std::string english;  // what follows "qubrelo: PATH: "
    std::string chinese;  // what follows "qubrelo：PATH："
};

class SettingsFileRefusedTest : public testing::TestWithParam<BadFileCase> {};

// The whole message, in each language the help speaks, with the program's name once.
TEST_P(SettingsFileRefusedTest, NamesThePathAndTheKeyInTheHelpsLanguage) {
    const BadFileCase& row = GetParam();
    const SettingsFolder folder;
    const std::filesystem::path path = folder.Write(row.lines);
    const std::string shown = Utf8Text(path);
    const std::pair<Language, std::string> expected[] = {
        {Language::English, "qubrelo: " + shown + ": " + row.english + "\n"},
        {Language::Chinese, "qubrelo：" + shown + "：" + row.chinese + "\n"},
    };
    for (const auto& [language, message] : expected) {
        const auto read = ReadSettingsFile(path, language);
        ASSERT_TRUE(std::holds_alternative<Exit>(read));
        const Exit& exit = std::get<Exit>(read);
        EXPECT_EQ(exit.exitCode, 2);
        EXPECT_EQ(exit.err, message);
        EXPECT_TRUE(exit.out.empty());
    }
}

const char kHostRule[] =
    "must be a host with an optional :port, without '/', '?', '#', '@' or white space";
const char kHostRuleChinese[] = "应为主机名，可带 :端口，不能含有 '/'、'?'、'#'、'@' 或空白";

INSTANTIATE_TEST_SUITE_P(
    Refused, SettingsFileRefusedTest,
    testing::Values(
        BadFileCase{"bad_host", "api-host=api.example/x\n",
                    std::string("key 'api-host' value 'api.example/x' ") + kHostRule,
                    std::string("键 'api-host' 的值 'api.example/x' 无效：") + kHostRuleChinese},
        BadFileCase{"empty_host", "static-host=\n",
                    std::string("key 'static-host' value '' ") + kHostRule,
                    std::string("键 'static-host' 的值 '' 无效：") + kHostRuleChinese},
        BadFileCase{"bad_proxy", "proxy=gopher://x:70\n",
                    "key 'proxy' value 'gopher://x:70' must be host:port or "
                    "scheme://[user[:password]@]host[:port] with scheme http, https, socks4, "
                    "socks4a, socks5 or socks5h",
                    "键 'proxy' 的值 'gopher://x:70' 无效：应为 host:port 或 "
                    "scheme://[user[:password]@]host[:port]，scheme 为 http、https、socks4、"
                    "socks4a、socks5 或 socks5h"},
        BadFileCase{"proxy_port", "proxy=http://u:secret@x:70000\n",
                    "key 'proxy' value 'http://u:***@x:70000' has a port that is not a number "
                    "from 1 to 65535",
                    "键 'proxy' 的值 'http://u:***@x:70000' 无效：端口应为 1 到 65535 的数字"},
        BadFileCase{"proxy_not_ascii", "proxy=http://代理:1\n",
                    "key 'proxy' value 'http://代理:1' must be ASCII without white space or "
                    "control characters (percent-encode other characters in the user name and "
                    "password)",
                    "键 'proxy' 的值 'http://代理:1' 无效：应为不含空白和控制字符的 ASCII "
                    "文字（用户名和密码中的其他字符请用百分号编码）"},
        BadFileCase{"relative_dir", "dir=saves\n",
                    "key 'dir' value 'saves' must be an absolute path",
                    "键 'dir' 的值 'saves' 无效：应为绝对路径"},
        BadFileCase{"relative_archive", "archive=saved.txt\n",
                    "key 'archive' value 'saved.txt' must be an absolute path",
                    "键 'archive' 的值 'saved.txt' 无效：应为绝对路径"},
        BadFileCase{"missing_dir", "dir=" + kMissingFolder + "\n",
                    "key 'dir' value '" + kMissingFolder + "' is not an existing directory",
                    "键 'dir' 的值 '" + kMissingFolder + "' 无效：不是已有的目录"},
        BadFileCase{"domain_outside_the_code_page", "site-domain=\xF0\x9F\x8E\xB5.example\n",
                    "key 'site-domain' value '\xF0\x9F\x8E\xB5.example' must be text that code "
                    "page 936 can hold",
                    "键 'site-domain' 的值 '\xF0\x9F\x8E\xB5.example' 无效：应为代码页 936（GBK）"
                    "能表示的文字"},
        BadFileCase{"unknown_key", "api_host=api.example\n", "unknown key 'api_host'",
                    "未知的键 'api_host'"},
        BadFileCase{"key_in_a_group", "[hosts]\napi-host=api.example\n",
                    "unknown key 'hosts/api-host'", "未知的键 'hosts/api-host'"},
        BadFileCase{"list_value", "site-domain=a,b\n",
                    "key 'site-domain' holds a list; put a value with a comma in double quotes",
                    "键 'site-domain' 的值被逗号分成了列表；含逗号的值请放在双引号中"},
        BadFileCase{"bad_after_good", "api-host=api.example\nupdate-host=u p\n",
                    std::string("key 'update-host' value 'u p' ") + kHostRule,
                    std::string("键 'update-host' 的值 'u p' 无效：") + kHostRuleChinese},
        BadFileCase{"last_of_a_key_decides", "api-host=api.example\napi-host=a b\n",
                    std::string("key 'api-host' value 'a b' ") + kHostRule,
                    std::string("键 'api-host' 的值 'a b' 无效：") + kHostRuleChinese},
        BadFileCase{"not_utf8", "api-host=api.example\nsite-domain=caf\xE9\n",
                    "is not UTF-8 text (line 2)", "不是 UTF-8 文本（第 2 行）"},
        BadFileCase{"line_without_equals", "api-host\n",
                    "is not a valid settings file (INI, key=value lines) (line 1)",
                    "不是有效的设置文件（INI，每行 键=值）（第 1 行）"},
        BadFileCase{"open_quote", "proxy=\"127.0.0.1:3128\n",
                    "a double quote is not closed (line 1)", "双引号没有闭合（第 1 行）"},
        BadFileCase{"unknown_escape", "api-host=\"a\\qb\"\n",
                    "has an unknown escape after '\\' (line 1)",
                    "'\\' 之后是未知的转义（第 1 行）"},
        BadFileCase{"comment_going_on", "# a note \\\napi-host=x\n",
                    "has a comment that goes on to the next line (line 1)",
                    "注释延续到了下一行（第 1 行）"},
        BadFileCase{"unknown_key_after_a_comment", "; api-host=x\ncolour=red\n",
                    "unknown key 'colour'", "未知的键 'colour'"}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

TEST(SettingsFileTest, UnreadableFileIsReported) {
    const SettingsFolder folder;
    // A directory in the file's place cannot be read as a file, whoever runs the test.
    ASSERT_TRUE(std::filesystem::create_directories(folder.FilePath()));
    const std::string shown = Utf8Text(folder.FilePath());
    const std::pair<Language, std::string> expected[] = {
        {Language::English, "qubrelo: " + shown + ": cannot be read: Is a directory\n"},
        {Language::Chinese, "qubrelo：" + shown + "：无法读取：是目录，不是文件\n"},
    };
    for (const auto& [language, message] : expected) {
        const auto read = ReadSettingsFile(folder.FilePath(), language);
        ASSERT_TRUE(std::holds_alternative<Exit>(read));
        EXPECT_EQ(std::get<Exit>(read).exitCode, 2);
        EXPECT_EQ(std::get<Exit>(read).err, message);
    }
}

#ifndef _WIN32
TEST(SettingsFileTest, PathFollowsXdgConfigHome) {
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    const std::filesystem::path underHome =
        std::filesystem::path(home) / ".config/qubrelo/qubrelo.conf";
    {
        const ScopedVariable configHome("XDG_CONFIG_HOME", "/tmp/config-home");
        EXPECT_EQ(SettingsFilePath(), "/tmp/config-home/qubrelo/qubrelo.conf");
    }
    {
        const ScopedVariable configHome("XDG_CONFIG_HOME", "relative/home");
        EXPECT_EQ(SettingsFilePath(), underHome);
    }
    {
        const ScopedVariable configHome("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(SettingsFilePath(), underHome);
    }
}
#else
TEST(SettingsFileTest, PathIsInTheRoamingApplicationData) {
    const wchar_t* appData = _wgetenv(L"APPDATA");
    ASSERT_NE(appData, nullptr);
    EXPECT_EQ(SettingsFilePath(), std::filesystem::path(appData) / "qubrelo" / "qubrelo.conf");
}
#endif

struct PrecedenceCase {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> commandLine;
    std::string expected;
};

class PrecedenceTest : public testing::TestWithParam<PrecedenceCase> {};

// Every value falls through the same way; checked on each of them.
TEST_P(PrecedenceTest, CommandLineThenFileThenBuiltIn) {
    const PrecedenceCase& row = GetParam();
    const std::vector<std::optional<std::string> Overrides::*> members = {
        &Overrides::siteDomain, &Overrides::apiHost, &Overrides::staticHost,
        &Overrides::updateHost, &Overrides::proxy,   &Overrides::saveDirectory};
    const HostValues builtIn{.siteDomain = "built-in",
                             .apiHost = "built-in",
                             .staticHost = "built-in",
                             .updateHost = "built-in"};
    for (const auto member : members) {
        Overrides file;
        Overrides commandLine;
        file.*member = row.file;
        commandLine.*member = row.commandLine;
        const RunOptions run = Resolve(builtIn, file, commandLine);
        const std::vector<std::string> resolved = {
            run.hosts.siteDomain, run.hosts.apiHost, run.hosts.staticHost,
            run.hosts.updateHost, run.proxy,         run.saveDirectory};
        const std::size_t index = static_cast<std::size_t>(
            std::find(members.begin(), members.end(), member) - members.begin());
        const bool isHost = index < 4;
        const std::string expected =
            row.expected == "built-in" && !isHost ? std::string() : row.expected;
        EXPECT_EQ(resolved[index], expected) << "value " << index;
        // The window must know a folder given for the run, which outranks the one it stores.
        EXPECT_EQ(run.saveDirectoryFromCommandLine,
                  member == &Overrides::saveDirectory && row.commandLine.has_value())
            << "value " << index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PrecedenceTest,
    testing::Values(PrecedenceCase{"neither", std::nullopt, std::nullopt, "built-in"},
                    PrecedenceCase{"file_only", "file", std::nullopt, "file"},
                    PrecedenceCase{"command_line_only", std::nullopt, "command-line",
                                   "command-line"},
                    PrecedenceCase{"both", "file", "command-line", "command-line"}),
    [](const testing::TestParamInfo<PrecedenceCase>& info) {
        return std::string(info.param.name);
    });

TEST(LoadRunOptionsTest, CommandLineOverridesTheFile) {
    const SettingsFolder folder;
    const std::filesystem::path path =
        folder.Write("api-host=file.example\nupdate-host=file.example\n");
    const auto loaded = LoadRunOptions(Args({"--api-host", "line.example"}), kBuiltIn, "1", path);
    ASSERT_TRUE(std::holds_alternative<RunOptions>(loaded));
    const RunOptions& run = std::get<RunOptions>(loaded);
    EXPECT_EQ(run.hosts.apiHost, "line.example");
    EXPECT_EQ(run.hosts.updateHost, "file.example");
    EXPECT_EQ(run.hosts.staticHost, kBuiltIn.staticHost);
}

// qubrelo-get's archive= shares the file: the window reads it and runs as without it.
TEST(LoadRunOptionsTest, TheWindowIgnoresTheCommandsArchive) {
    const SettingsFolder folder;
    const std::string common = "api-host=file.example\nproxy=proxy.example:3128\n";
    const std::filesystem::path with = folder.Write(common + "archive=" + kArchivePath + "\n");
    const auto read = ReadSettingsFile(with);
    ASSERT_TRUE(std::holds_alternative<Overrides>(read)) << std::get<Exit>(read).err;
    EXPECT_EQ(std::get<Overrides>(read).archive, kArchivePath);
    const auto loaded = LoadRunOptions(Args({}), kBuiltIn, "1", with);
    ASSERT_TRUE(std::holds_alternative<RunOptions>(loaded));
    const RunOptions withArchive = std::get<RunOptions>(loaded);
    const auto without = LoadRunOptions(Args({}), kBuiltIn, "1", folder.Write(common));
    ASSERT_TRUE(std::holds_alternative<RunOptions>(without));
    const RunOptions& plain = std::get<RunOptions>(without);
    EXPECT_EQ(withArchive.hosts.siteDomain, plain.hosts.siteDomain);
    EXPECT_EQ(withArchive.hosts.apiHost, plain.hosts.apiHost);
    EXPECT_EQ(withArchive.hosts.staticHost, plain.hosts.staticHost);
    EXPECT_EQ(withArchive.hosts.updateHost, plain.hosts.updateHost);
    EXPECT_EQ(withArchive.proxy, plain.proxy);
    EXPECT_EQ(withArchive.saveDirectory, plain.saveDirectory);
}

TEST(LoadRunOptionsTest, BadFileStopsTheRunEvenWhenTheLineSetsTheKey) {
    const SettingsFolder folder;
    const std::filesystem::path path = folder.Write("api-host=bad host\n");
    const auto loaded = LoadRunOptions(Args({"--api-host", "line.example"}), kBuiltIn, "1", path);
    ASSERT_TRUE(std::holds_alternative<Exit>(loaded));
    EXPECT_EQ(std::get<Exit>(loaded).exitCode, 2);
}

TEST(LoadRunOptionsTest, VersionNeedsNoReadableFile) {
    const SettingsFolder folder;
    const std::filesystem::path path = folder.Write("api-host=bad host\n");
    const auto loaded = LoadRunOptions(Args({"--version"}), kBuiltIn, "4.5", path);
    ASSERT_TRUE(std::holds_alternative<Exit>(loaded));
    EXPECT_EQ(std::get<Exit>(loaded).exitCode, 0);
    EXPECT_EQ(std::get<Exit>(loaded).out, "qubrelo 4.5\n");
}

struct MaskCase {
    const char* name;
    std::string given;
    std::string shown;
};

class MaskedProxyTest : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskedProxyTest, ShowsNoPassword) {
    EXPECT_EQ(MaskedProxy(GetParam().given), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Values, MaskedProxyTest,
    testing::Values(
        MaskCase{"host_port", "127.0.0.1:3128", "127.0.0.1:3128"},
        MaskCase{"url_without_user", "http://proxy.example:3128", "http://proxy.example:3128"},
        MaskCase{"user_without_password", "http://user@proxy.example:3128",
                 "http://user@proxy.example:3128"},
        MaskCase{"user_and_password", "http://user:Zq7@proxy.example:3128",
                 "http://user:***@proxy.example:3128"},
        MaskCase{"no_scheme", "user:Zq7@proxy.example:3128", "user:***@proxy.example:3128"},
        MaskCase{"socks", "socks5h://user:Zq7@127.0.0.1:1080", "socks5h://user:***@127.0.0.1:1080"},
        MaskCase{"ipv6_host", "http://user:Zq7@[::1]:3128", "http://user:***@[::1]:3128"},
        MaskCase{"password_with_at", "http://user:Zq7@Xk9@proxy.example:1",
                 "http://user:***@proxy.example:1"},
        MaskCase{"password_with_colon", "http://user:Zq7:Xk9@proxy.example:1",
                 "http://user:***@proxy.example:1"},
        MaskCase{"percent_encoded", "http://us%40er:Zq7%3AXk9%40@proxy.example:1",
                 "http://us%40er:***@proxy.example:1"},
        MaskCase{"empty_user", "http://:Zq7@proxy.example:1", "http://:***@proxy.example:1"},
        MaskCase{"empty_password", "http://user:@proxy.example:1",
                 "http://user:***@proxy.example:1"},
        MaskCase{"unknown_scheme", "gopher://user:Zq7@proxy.example:70",
                 "gopher://user:***@proxy.example:70"},
        // Values that are no URL at all: everything between the first ':' and the last '@'.
        MaskCase{"space_in_password", "http://user:Zq7 Xk9@proxy example",
                 "http://user:***@proxy example"},
        MaskCase{"slash_in_password", "http://user:Zq7/Xk9@proxy.example:1",
                 "http://user:***@proxy.example:1"},
        MaskCase{"scheme_separator_in_password", "user:Zq7://Xk9@proxy.example",
                 "user:***@proxy.example"},
        MaskCase{"no_host", "user:Zq7@", "user:***@"},
        MaskCase{"not_a_proxy", "not a proxy", "not a proxy"}, MaskCase{"empty", "", ""}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// libcurl's error text quotes a proxy it cannot use, from the run or a variable, password and all.
TEST(ProxiesMaskedInTextTest, HidesThePasswordOfEveryProxyInUse) {
    struct Row {
        const char* name;
        std::string runProxy;
        std::optional<std::string> httpsProxyVariable;
        std::string text;
        std::string shown;
    };
    const std::string longPassword(300, 'Z');
    const Row rows[] = {
        {"a variable's proxy", "", "http://user:Zq7 Xk9@127.0.0.1:1",
         "Unsupported proxy syntax in 'http://user:Zq7 Xk9@127.0.0.1:1': Bad port",
         "Unsupported proxy syntax in 'http://user:***@127.0.0.1:1': Bad port"},
        {"the run's proxy, twice", "http://user:Zq7@127.0.0.1:1", std::nullopt,
         "'http://user:Zq7@127.0.0.1:1' and http://user:Zq7@127.0.0.1:1",
         "'http://user:***@127.0.0.1:1' and http://user:***@127.0.0.1:1"},
        {"a password cut short by the end of the text", "",
         "http://user:" + longPassword + "@127.0.0.1:1",
         "Unsupported proxy syntax in 'http://user:" + longPassword.substr(0, 200),
         "Unsupported proxy syntax in 'http://user:***"},
        {"a proxy without a password stays", "http://user@127.0.0.1:1", "http://127.0.0.1:2",
         "via http://user@127.0.0.1:1 or http://127.0.0.1:2",
         "via http://user@127.0.0.1:1 or http://127.0.0.1:2"},
        {"other text with the same user stays", "http://user:Zq7@127.0.0.1:1", std::nullopt,
         "http://user:8080/ failed", "http://user:8080/ failed"},
    };
    const ScopedVariable httpProxy("http_proxy", std::nullopt);
    const ScopedVariable allProxy("all_proxy", std::nullopt);
    for (const Row& row : rows) {
        const ScopedVariable httpsProxy("https_proxy", row.httpsProxyVariable);
        EXPECT_EQ(WithProxiesMasked(row.text, row.runProxy), row.shown) << row.name;
    }
}

// A proxy value that is refused, with a password whose pieces must not show: the password holds
// '@', ':', '/' or a space in some, which split it when a message is cut at the wrong place.
struct RefusedProxyCase {
    const char* name;
    std::string value;
};

const RefusedProxyCase kRefusedProxies[] = {
    {"unknown_scheme", "ftp://user:Zq7Xk9@proxy.example:21"},
    {"port_too_big", "http://user:Zq7Xk9@proxy.example:99999"},
    {"with_a_path", "http://user:Zq7Xk9@proxy.example:3128/x"},
    {"no_host", "user:Zq7Xk9@"},
    {"space_in_password", "http://user:Zq7 Xk9@proxy.example:3128"},
    {"at_in_password", "http://user:Zq7@Xk9@proxy.example:3128"},
    {"colon_in_password_and_bad_port", "http://user:Zq7:Xk9@proxy.example:port"},
    {"slash_in_password", "http://user:Zq7/Xk9@proxy.example:3128"},
    {"non_ascii_host", "http://user:Zq7Xk9@代理.example:3128"},
};

void ExpectPasswordHidden(const std::string& text) {
    EXPECT_NE(text.find(":***@"), std::string::npos) << text;
    for (const char* piece : {"Zq7", "Xk9"}) {
        EXPECT_EQ(text.find(piece), std::string::npos) << piece << " in " << text;
    }
}

class RefusedProxyTest : public testing::TestWithParam<RefusedProxyCase> {};

TEST_P(RefusedProxyTest, CommandLineShowsNoPassword) {
    ASSERT_TRUE(CheckProxyValue(GetParam().value)) << "accepted: " << GetParam().value;
    const auto parsed = ParseCommandLine(Args({"--proxy", GetParam().value}), "1");
    ASSERT_TRUE(std::holds_alternative<Exit>(parsed));
    EXPECT_EQ(std::get<Exit>(parsed).exitCode, 2);
    ExpectPasswordHidden(std::get<Exit>(parsed).err);
}

TEST_P(RefusedProxyTest, SettingsFileShowsNoPassword) {
    const SettingsFolder folder;
    const std::filesystem::path path = folder.Write("proxy=\"" + GetParam().value + "\"\n");
    const auto read = ReadSettingsFile(path, Language::English);
    ASSERT_TRUE(std::holds_alternative<Exit>(read));
    EXPECT_EQ(std::get<Exit>(read).exitCode, 2);
    EXPECT_NE(std::get<Exit>(read).err.find("key 'proxy'"), std::string::npos);
    ExpectPasswordHidden(std::get<Exit>(read).err);
}

INSTANTIATE_TEST_SUITE_P(Values, RefusedProxyTest, testing::ValuesIn(kRefusedProxies),
                         [](const testing::TestParamInfo<RefusedProxyCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CommandLineTest, AStrayArgumentShowsNoPassword) {
    // "--proxy=" takes an empty value, so the proxy stands alone.
    const auto parsed =
        ParseCommandLine(Args({"--proxy=", "http://user:Zq7Xk9@proxy.example:3128"}), "1");
    ASSERT_TRUE(std::holds_alternative<Exit>(parsed));
    EXPECT_EQ(std::get<Exit>(parsed).exitCode, 2);
    ExpectPasswordHidden(std::get<Exit>(parsed).err);
}

TEST(CommandLineTest, HelpShowsAMaskedExampleAndWhereAPasswordIsPrivate) {
    const auto parsed = ParseCommandLine(Args({"--help"}), "1");
    ASSERT_TRUE(std::holds_alternative<Exit>(parsed));
    const std::string& help = std::get<Exit>(parsed).out;
    EXPECT_NE(help.find("http://user:***@proxy.example:3128"), std::string::npos) << help;
    EXPECT_EQ(help.find("secret"), std::string::npos) << help;
    EXPECT_NE(help.find("chmod 600"), std::string::npos) << help;
}

#ifndef _WIN32
// Who may read a file is told by its mode bits on these systems only.
struct ExposureCase {
    const char* name;
    std::filesystem::perms permissions;
    std::string lines;
    bool warned;
};

class PrivateSettingsCommandTest : public testing::TestWithParam<ExposureCase> {};

constexpr std::filesystem::perms kOwner =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

TEST_P(PrivateSettingsCommandTest, OnlyForAPasswordOthersCanRead) {
    const ExposureCase& row = GetParam();
    const SettingsFolder folder;
    const std::filesystem::path path = folder.Write(row.lines);
    std::filesystem::permissions(path, row.permissions);
    const std::optional<std::string> command = PrivateSettingsCommand(path);
    if (row.warned) {
        EXPECT_EQ(command, "chmod 600 " + Utf8Text(path));
    } else {
        EXPECT_EQ(command, std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PrivateSettingsCommandTest,
    testing::Values(
        ExposureCase{
            "everyone_reads_a_password",
            kOwner | std::filesystem::perms::group_read | std::filesystem::perms::others_read,
            "proxy=http://user:Zq7@127.0.0.1:3128\n", true},
        ExposureCase{"the_group_reads_a_password", kOwner | std::filesystem::perms::group_read,
                     "proxy=http://user:Zq7@127.0.0.1:3128\n", true},
        ExposureCase{"others_read_a_password", kOwner | std::filesystem::perms::others_read,
                     "proxy=http://user:Zq7@127.0.0.1:3128\n", true},
        ExposureCase{"others_read_a_refused_proxy_with_a_password",
                     kOwner | std::filesystem::perms::others_read,
                     "proxy=gopher://user:Zq7@127.0.0.1:70\n", true},
        ExposureCase{"others_read_a_password_after_a_comma",
                     kOwner | std::filesystem::perms::others_read,
                     "proxy=http://user:Zq7,Xk9@127.0.0.1:3128\n", true},
        ExposureCase{"owner_only", kOwner, "proxy=http://user:Zq7@127.0.0.1:3128\n", false},
        ExposureCase{"group_may_write_but_not_read", kOwner | std::filesystem::perms::group_write,
                     "proxy=http://user:Zq7@127.0.0.1:3128\n", false},
        ExposureCase{"a_user_without_password", kOwner | std::filesystem::perms::others_read,
                     "proxy=http://user@127.0.0.1:3128\n", false},
        ExposureCase{"no_proxy", kOwner | std::filesystem::perms::others_read,
                     "api-host=127.0.0.1:81\n", false}),
    [](const testing::TestParamInfo<ExposureCase>& info) { return std::string(info.param.name); });

TEST(PrivateSettingsCommandTest, QuotesAPathForTheShell) {
    const TemporaryFolder temporary;
    const std::filesystem::path folder = temporary.Path() / "it's mine";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    const std::filesystem::path path = folder / "qubrelo.conf";
    WriteFile(path, "proxy=http://user:Zq7@127.0.0.1:3128\n");
    std::filesystem::permissions(path, kOwner | std::filesystem::perms::others_read);
    EXPECT_EQ(PrivateSettingsCommand(path),
              "chmod 600 '" + Utf8Text(temporary.Path()) + "/it'\\''s mine/qubrelo.conf'");
}

#endif

TEST(PrivateSettingsCommandTest, NothingForAMissingFile) {
    const SettingsFolder folder;
    EXPECT_EQ(PrivateSettingsCommand(folder.FilePath()), std::nullopt);
}
