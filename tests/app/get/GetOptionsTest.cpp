#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/get/GetOptions.h"
#include "app/options/OptionTable.h"
#include "app/options/PathText.h"
#include "app/options/RunOptions.h"

namespace qubrelo::get {
namespace {

struct AcceptedCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const ParsedCommandLine&)> check;
};

class AcceptedCommandLine : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedCommandLine, Reads) {
    const auto parsed = ParseCommandLine(GetParam().args);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    GetParam().check(parsed.value());
}

const AcceptedCase kAccepted[] = {
    {"defaults",
     {"4242"},
     [](const ParsedCommandLine& p) {
         EXPECT_EQ(p.request, Request::Run);
         EXPECT_FALSE(p.options.list);
         EXPECT_EQ(p.options.choice, Choice::Best);
         EXPECT_EQ(p.options.jobs, kDefaultJobs);
         EXPECT_TRUE(p.options.directory.empty());
         EXPECT_FALSE(p.options.json);
         EXPECT_FALSE(p.options.quiet);
         EXPECT_FALSE(p.options.noClobber);
         EXPECT_EQ(p.options.output.text(), kDefaultSaveTemplate);
         ASSERT_EQ(p.options.sources.size(), 1u);
         EXPECT_FALSE(p.options.sources[0].isFile);
         EXPECT_EQ(p.options.sources[0].text, "4242");
     }},
    {"long options with separate and joined values",
     {"--list", "--bitrate", "source", "--dir=/tmp/x", "--jobs=16", "--json", "--quiet", "1"},
     [](const ParsedCommandLine& p) {
         EXPECT_TRUE(p.options.list);
         EXPECT_EQ(p.options.choice, Choice::Source);
         EXPECT_EQ(p.options.directory, "/tmp/x");
         EXPECT_EQ(p.options.jobs, 16);
         EXPECT_TRUE(p.options.json);
         EXPECT_TRUE(p.options.quiet);
     }},
    {"short options, joined flags and a joined value",
     {"-lq", "-j8", "-b", "32", "-d", "out", "1"},
     [](const ParsedCommandLine& p) {
         EXPECT_TRUE(p.options.list);
         EXPECT_TRUE(p.options.quiet);
         EXPECT_EQ(p.options.jobs, 8);
         EXPECT_EQ(p.options.choice, Choice::Kbps32);
         EXPECT_EQ(p.options.directory, "out");
     }},
    {"output template and no-clobber, long",
     {"--output={{{id}}}.{ext}", "--no-clobber", "1"},
     [](const ParsedCommandLine& p) {
         EXPECT_EQ(p.options.output.text(), "{{{id}}}.{ext}");
         EXPECT_TRUE(p.options.noClobber);
     }},
    {"output template and no-clobber, short and joined",
     {"-nqo{date} {id}", "1"},
     [](const ParsedCommandLine& p) {
         EXPECT_EQ(p.options.output.text(), "{date} {id}");
         EXPECT_TRUE(p.options.noClobber);
         EXPECT_TRUE(p.options.quiet);
     }},
    {"every bitrate name",
     {"-b", "64", "-b", "128", "1"},
     [](const ParsedCommandLine& p) { EXPECT_EQ(p.options.choice, Choice::Kbps128); }},
    {"links and input files keep their command-line order",
     {"a", "-i", "-", "b", "--input", "list.txt"},
     [](const ParsedCommandLine& p) {
         ASSERT_EQ(p.options.sources.size(), 4u);
         EXPECT_EQ(p.options.sources[0].text, "a");
         EXPECT_TRUE(p.options.sources[1].isFile);
         EXPECT_EQ(p.options.sources[1].text, "-");
         EXPECT_EQ(p.options.sources[2].text, "b");
         EXPECT_TRUE(p.options.sources[3].isFile);
         EXPECT_EQ(p.options.sources[3].text, "list.txt");
     }},
    {"after -- everything is a link",
     {"--", "-l", "--json"},
     [](const ParsedCommandLine& p) {
         EXPECT_FALSE(p.options.list);
         EXPECT_FALSE(p.options.json);
         ASSERT_EQ(p.options.sources.size(), 2u);
         EXPECT_EQ(p.options.sources[0].text, "-l");
     }},
    {"host overrides",
     {"--api-host", "127.0.0.1:8080", "--static-host=[::1]:81", "--site-domain", "a.example",
      "--proxy", "127.0.0.1:3128", "1"},
     [](const ParsedCommandLine& p) {
         EXPECT_EQ(p.options.apiHost, "127.0.0.1:8080");
         EXPECT_EQ(p.options.staticHost, "[::1]:81");
         EXPECT_EQ(p.options.siteDomain, "a.example");
         EXPECT_EQ(p.options.proxy, "http://127.0.0.1:3128");
     }},
    {"no cap, three retries and the configuration's time-outs by default",
     {"1"},
     [](const ParsedCommandLine& p) {
         EXPECT_EQ(p.options.limitRate, 0u);
         EXPECT_EQ(p.options.retries, 3);
         EXPECT_FALSE(p.options.timeout);
     }},
    {"retries and time-out at the ends of their ranges",
     {"--retries=0", "--timeout", "1", "1"},
     [](const ParsedCommandLine& p) {
         EXPECT_EQ(p.options.retries, 0);
         EXPECT_EQ(p.options.timeout, std::chrono::seconds(1));
     }},
    {"retries and time-out at their other ends",
     {"--retries", "20", "--timeout=3600", "1"},
     [](const ParsedCommandLine& p) {
         EXPECT_EQ(p.options.retries, 20);
         EXPECT_EQ(p.options.timeout, std::chrono::seconds(3600));
     }},
    {"help needs no link and wins over version",
     {"--version", "-h"},
     [](const ParsedCommandLine& p) { EXPECT_EQ(p.request, Request::Help); }},
    {"version needs no link",
     {"-V"},
     [](const ParsedCommandLine& p) { EXPECT_EQ(p.request, Request::Version); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, AcceptedCommandLine, ::testing::ValuesIn(kAccepted),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    const char* messagePart;
};

class RefusedCommandLine : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommandLine, SaysWhy) {
    const auto parsed = ParseCommandLine(GetParam().args);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().message.find(GetParam().messagePart), std::string::npos)
        << parsed.error().message;
}

const RefusedCase kRefused[] = {
    {"no link", {"-l"}, "没有给出链接"},
    {"unknown long option", {"--fast", "1"}, "未知选项：--fast"},
    {"unknown short option", {"-x", "1"}, "未知选项：-x"},
    {"unknown letter among flags", {"-lz", "1"}, "未知选项：-z"},
    {"jobs zero", {"-j", "0", "1"}, "1 到 16"},
    {"jobs above the limit", {"--jobs=17", "1"}, "1 到 16"},
    {"jobs not a number", {"-j", "4x", "1"}, "1 到 16"},
    {"bitrate unknown", {"-b", "96", "1"}, "32、64、128、source 或 best"},
    {"value missing at the end", {"1", "--bitrate"}, "--bitrate 需要一个值"},
    {"flag given a value", {"--json=yes", "1"}, "--json 不接受值"},
    {"empty directory", {"-d", "", "1"}, "需要一个目录"},
    {"host with a path", {"--api-host", "a.example/x", "1"}, "--api-host"},
    {"host with a space", {"--static-host", "a example", "1"}, "--static-host"},
    {"empty host", {"--api-host=", "1"}, "--api-host 的值无效"},
    {"template with an unknown field",
     {"-o", "{name}.MP3", "1"},
     "-o 的模板无效（未知字段 {name}，可用的字段为 {id} {bitrate} {prefix} {datetime} {date} "
     "{time} {ext}）：{name}.MP3"},
    {"template with an unclosed brace", {"--output={id", "1"}, "--output 的模板无效（{ 没有闭合"},
    {"template with a path", {"-o", "a/{id}", "1"}, "路径分隔符 / 或 \\"},
    {"template that may be empty", {"-o", "{prefix}", "1"}, "可能给出空的文件名"},
    {"template missing", {"1", "-o"}, "-o 需要一个值"},
    {"rate zero",
     {"--limit-rate=0", "1"},
     "--limit-rate 的值应为每秒字节数，正整数，可带后缀 k、M 或 G（1024 进制，如 500k、2M）：0"},
    {"rate zero with a unit",
     {"--limit-rate=0k", "1"},
     "--limit-rate 的值应为每秒字节数，正整数，可带后缀 k、M 或 G（1024 进制，如 500k、2M）：0k"},
    {"rate negative",
     {"--limit-rate=-5", "1"},
     "--limit-rate 的值应为每秒字节数，正整数，可带后缀 k、M 或 G（1024 进制，如 500k、2M）：-5"},
    {"rate empty",
     {"--limit-rate=", "1"},
     "--limit-rate 的值应为每秒字节数，正整数，可带后缀 k、M 或 G（1024 进制，如 500k、2M）："},
    {"rate a unit alone",
     {"--limit-rate=k", "1"},
     "--limit-rate 的值应为每秒字节数，正整数，可带后缀 k、M 或 G（1024 进制，如 500k、2M）：k"},
    {"rate with an unknown unit",
     {"--limit-rate=5x", "1"},
     "--limit-rate 的值应为每秒字节数，正整数，可带后缀 k、M 或 G（1024 进制，如 500k、2M）：5x"},
    {"rate with a fraction",
     {"--limit-rate=1.5M", "1"},
     "--limit-rate 的值应为每秒字节数，正整数，可带后缀 k、M 或 G（1024 进制，如 500k、2M）：1.5M"},
    {"rate with a unit and more",
     {"--limit-rate=2MB", "1"},
     "--limit-rate 的值应为每秒字节数，正整数，可带后缀 k、M 或 G（1024 进制，如 500k、2M）：2MB"},
    {"rate with a plus sign",
     {"--limit-rate=+5", "1"},
     "--limit-rate 的值应为每秒字节数，正整数，可带后缀 k、M 或 G（1024 进制，如 500k、2M）：+5"},
    {"rate with a space",
     {"--limit-rate= 5", "1"},
     "--limit-rate 的值应为每秒字节数，正整数，可带后缀 k、M 或 G（1024 进制，如 500k、2M）： 5"},
    {"rate over 64 bits",
     {"--limit-rate=18446744073709551616", "1"},
     "--limit-rate 的值应为每秒字节数，正整数，可带后缀 k、M 或 G（1024 进制，如 "
     "500k、2M）：18446744073709551616"},
    {"rate over 64 bits once multiplied",
     {"--limit-rate=17179869184G", "1"},
     "--limit-rate 的值应为每秒字节数，正整数，可带后缀 k、M 或 G（1024 进制，如 "
     "500k、2M）：17179869184G"},
    {"retries above the limit", {"--retries=21", "1"}, "--retries 的值应为 0 到 20 的整数：21"},
    {"retries negative", {"--retries=-1", "1"}, "--retries 的值应为 0 到 20 的整数：-1"},
    {"retries not a number", {"--retries=3x", "1"}, "--retries 的值应为 0 到 20 的整数：3x"},
    {"retries empty", {"--retries=", "1"}, "--retries 的值应为 0 到 20 的整数："},
    {"time-out zero", {"--timeout=0", "1"}, "--timeout 的值应为 1 到 3600 的整数（秒）：0"},
    {"time-out above the limit",
     {"--timeout=3601", "1"},
     "--timeout 的值应为 1 到 3600 的整数（秒）：3601"},
    {"time-out with a fraction",
     {"--timeout=1.5", "1"},
     "--timeout 的值应为 1 到 3600 的整数（秒）：1.5"},
    {"time-out with a unit",
     {"--timeout=10s", "1"},
     "--timeout 的值应为 1 到 3600 的整数（秒）：10s"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedCommandLine, ::testing::ValuesIn(kRefused),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// Rates as curl's --limit-rate reads them: bytes a second, k, M and G multiplying by 1024.
struct RateCase {
    const char* value;
    std::uint64_t bytesPerSecond;
};

class LimitRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(LimitRate, IsBytesASecond) {
    const auto parsed = ParseCommandLine({"--limit-rate", GetParam().value, "1"});
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed->options.limitRate, GetParam().bytesPerSecond);
}

INSTANTIATE_TEST_SUITE_P(Values, LimitRate,
                         ::testing::Values(RateCase{"1", 1}, RateCase{"1500", 1500},
                                           RateCase{"500k", 512000}, RateCase{"500K", 512000},
                                           RateCase{"2M", 2097152}, RateCase{"2m", 2097152},
                                           RateCase{"1G", 1073741824}, RateCase{"007k", 7168},
                                           RateCase{"18446744073709551615", UINT64_MAX},
                                           RateCase{"17179869183G", UINT64_MAX - 1073741823}),
                         [](const auto& info) { return std::string(info.param.value); });

// Refused proxies with a password whose pieces must not show, however the password splits them.
class RefusedProxy : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RefusedProxy, ShowsNoPassword) {
    const auto parsed = ParseCommandLine(GetParam());
    ASSERT_FALSE(parsed.ok());
    const std::string& message = parsed.error().message;
    EXPECT_NE(message.find("--proxy 的值无效"), std::string::npos) << message;
    EXPECT_NE(message.find(":***@"), std::string::npos) << message;
    for (const char* piece : {"Zq7", "Xk9"}) {
        EXPECT_EQ(message.find(piece), std::string::npos) << piece << " in " << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, RefusedProxy,
    ::testing::Values(
        std::vector<std::string>{"--proxy", "ftp://user:Zq7Xk9@proxy.example:21", "1"},
        std::vector<std::string>{"--proxy=http://user:Zq7Xk9@proxy.example:99999", "1"},
        std::vector<std::string>{"--proxy", "user:Zq7 Xk9@proxy.example:3128", "1"},
        std::vector<std::string>{"--proxy", "http://user:Zq7@Xk9@proxy.example:1/x", "1"},
        std::vector<std::string>{"--proxy", "http://user:Zq7:Xk9@proxy.example:p", "1"},
        std::vector<std::string>{"--proxy", "http://user:Zq7/Xk9@proxy.example:1", "1"}));

TEST(HelpText, ShowsAMaskedExampleAndWhereAPasswordIsPrivate) {
    for (const options::Language language :
         {options::Language::Chinese, options::Language::English}) {
        const std::string help = HelpText(language);
        EXPECT_NE(help.find("http://user:***@proxy.example:3128"), std::string::npos) << help;
        EXPECT_EQ(help.find("secret"), std::string::npos) << help;
        EXPECT_NE(help.find("chmod 600"), std::string::npos) << help;
    }
}

// Both helps list every option the reader takes; the English one holds no Chinese.
TEST(HelpText, EachLanguageNamesEveryOption) {
    for (const options::Language language :
         {options::Language::Chinese, options::Language::English}) {
        const std::string help = HelpText(language);
        for (const char* part :
             {"-l, --list", "-b, --bitrate", "-d, --dir", "-o, --output", "-n, --no-clobber",
              "-i, --input", "-j, --jobs", "--limit-rate", "--retries", "--timeout", "--json",
              "-q, --quiet", "--site-domain", "--api-host", "--static-host", "--proxy",
              "-h, --help", "-V, --version", "qubrelo.conf"}) {
            EXPECT_NE(help.find(part), std::string::npos) << part;
        }
        const bool hasCjk = std::any_of(help.begin(), help.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (byte >= 0xE3 && byte <= 0xE9) || byte == 0xEF;
        });
        EXPECT_EQ(hasCjk, language == options::Language::Chinese) << help;
    }
}

// Each of the three with an example, its range and its default, in both languages.
TEST(HelpText, ShowsTheCapRetriesAndTimeOutWithAnExample) {
    struct Row {
        options::Language language;
        std::vector<std::string> parts;
    };
    const Row rows[] = {
        {options::Language::Chinese,
         {"--limit-rate 500k", "1024 的倍数", "默认不限", "--retries 5", "0 到 20（默认",
          "至多 30 秒", "--timeout 20", "1 到 3600（默认 30 和 60"}},
        {options::Language::English,
         {"--limit-rate 500k", "multiply by 1024", "default: no limit", "--retries 5",
          "0 to 20 (default 3)", "at most 30 s", "--timeout 20",
          "1 to 3600\n                           (default 30 and 60"}},
    };
    for (const Row& row : rows) {
        const std::string help = HelpText(row.language);
        for (const std::string& part : row.parts) {
            EXPECT_NE(help.find(part), std::string::npos) << part << " in " << help;
        }
    }
}

// --json's last line and what -q leaves out, in each language.
TEST(HelpText, SaysThatJsonEndsWithTheSummaryAndQuietLeavesItOut) {
    const struct {
        options::Language language;
        const char* json;
        const char* quiet;
    } rows[] = {
        {options::Language::English,
         "the order of the input, then one line\n"
         "                           {\"summary\": ...} with the run's figures.\n",
         "  -q, --quiet              Write only failures on standard error, and no summary\n"
         "                           at the end.\n"},
        {options::Language::Chinese,
         "按输入顺序；最后\n                           一行 {\"summary\": ...} 是整个运行的统计\n",
         "  -q, --quiet              标准错误上只输出失败，结尾不输出统计\n"},
    };
    for (const auto& row : rows) {
        const std::string help = HelpText(row.language);
        EXPECT_NE(help.find(row.json), std::string::npos) << help;
        EXPECT_NE(help.find(row.quiet), std::string::npos) << help;
    }
}

TEST(HelpText, ShowsTheTemplateFieldsAndNoClobber) {
    const std::string help = HelpText(options::Language::Chinese);
    for (const char* part : {"-o, --output", "-n, --no-clobber", "{id}-{prefix}{datetime}.MP3",
                             "{bitrate}", "{date}", "{time}", "{ext}", "{{ 和 }}"}) {
        EXPECT_NE(help.find(part), std::string::npos) << part;
    }
}

// The options both programs take, read by both parsers from the same arguments: a shared spelling
// must mean the same in the window and in qubrelo-get. qubrelo-get is given a link after them,
// which it needs and the window refuses.
enum class Asked { Run, Help, Version, Refused };

struct SharedValues {
    Asked asked = Asked::Run;
    std::optional<std::filesystem::path> dir;
    std::optional<std::string> siteDomain;
    std::optional<std::string> apiHost;
    std::optional<std::string> staticHost;
    std::optional<std::string> proxy;

    bool operator==(const SharedValues&) const = default;

    SharedValues WithDir(std::filesystem::path value) const {
        return With(&SharedValues::dir, std::move(value));
    }
    SharedValues WithSiteDomain(std::string value) const {
        return With(&SharedValues::siteDomain, std::move(value));
    }
    SharedValues WithApiHost(std::string value) const {
        return With(&SharedValues::apiHost, std::move(value));
    }
    SharedValues WithStaticHost(std::string value) const {
        return With(&SharedValues::staticHost, std::move(value));
    }
    SharedValues WithProxy(std::string value) const {
        return With(&SharedValues::proxy, std::move(value));
    }

  private:
    template <typename T>
    SharedValues With(std::optional<T> SharedValues::*member, T value) const {
        SharedValues values = *this;
        values.*member = std::move(value);
        return values;
    }
};

SharedValues Reads(Asked asked) {
    SharedValues values;
    values.asked = asked;
    return values;
}

void PrintTo(const SharedValues& values, std::ostream* out) {
    const auto shown = [](const auto& value) {
        if (!value) return std::string("-");
        if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::filesystem::path>) {
            return options::Utf8Text(*value);
        } else {
            return *value;
        }
    };
    constexpr const char* kAsked[] = {"run", "help", "version", "refused"};
    *out << kAsked[static_cast<int>(values.asked)] << " dir=" << shown(values.dir)
         << " site-domain=" << shown(values.siteDomain) << " api-host=" << shown(values.apiHost)
         << " static-host=" << shown(values.staticHost) << " proxy=" << shown(values.proxy);
}

constexpr char kVersionForTest[] = "0.0-test";

SharedValues WindowReads(const std::vector<std::string>& args) {
    std::vector<std::string> arguments{"qubrelo"};
    arguments.insert(arguments.end(), args.begin(), args.end());
    const auto read =
        options::ParseCommandLine(arguments, kVersionForTest, options::Language::English);
    if (const auto* exit = std::get_if<options::Exit>(&read)) {
        if (exit->exitCode != 0) return Reads(Asked::Refused);
        const bool version = exit->out == std::string("qubrelo ") + kVersionForTest + "\n";
        return Reads(version ? Asked::Version : Asked::Help);
    }
    const auto& overrides = std::get<options::Overrides>(read);
    SharedValues values = Reads(Asked::Run);
    values.siteDomain = overrides.siteDomain;
    values.apiHost = overrides.apiHost;
    values.staticHost = overrides.staticHost;
    values.proxy = overrides.proxy;
    if (overrides.saveDirectory) values.dir = options::PathFromUtf8(*overrides.saveDirectory);
    return values;
}

SharedValues GetReads(std::vector<std::string> args) {
    args.emplace_back("4242");
    const auto read = ParseCommandLine(args);
    if (!read.ok()) return Reads(Asked::Refused);
    const ParsedCommandLine& parsed = read.value();
    if (parsed.request != Request::Run) {
        return Reads(parsed.request == Request::Help ? Asked::Help : Asked::Version);
    }
    const auto given = [](const std::string& value) {
        return value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    SharedValues values = Reads(Asked::Run);
    values.siteDomain = given(parsed.options.siteDomain);
    values.apiHost = given(parsed.options.apiHost);
    values.staticHost = given(parsed.options.staticHost);
    values.proxy = given(parsed.options.proxy);
    if (!parsed.options.directory.empty()) values.dir = parsed.options.directory;
    return values;
}

// "{dir}" in an argument or in the expected folder stands for an existing absolute folder.
constexpr char kDirMark[] = "{dir}";

struct SharedCase {
    const char* name;
    std::vector<std::string> args;
    SharedValues expected;
};

const SharedCase kShared[] = {
    {"long spellings with separate values",
     {"--dir", kDirMark, "--site-domain", "sounds.test", "--api-host", "127.0.0.1:8080",
      "--static-host", "files.test", "--proxy", "proxy.test:3128"},
     Reads(Asked::Run)
         .WithDir(kDirMark)
         .WithSiteDomain("sounds.test")
         .WithApiHost("127.0.0.1:8080")
         .WithStaticHost("files.test")
         .WithProxy("http://proxy.test:3128")},
    {"long spellings with joined values",
     {"--dir={dir}", "--site-domain=sounds.test", "--api-host=api.test",
      "--static-host=files.test:81", "--proxy=socks5h://proxy.test:1080"},
     Reads(Asked::Run)
         .WithDir(kDirMark)
         .WithSiteDomain("sounds.test")
         .WithApiHost("api.test")
         .WithStaticHost("files.test:81")
         .WithProxy("socks5h://proxy.test:1080")},
    {"short dir with a separate value", {"-d", kDirMark}, Reads(Asked::Run).WithDir(kDirMark)},
    {"short dir with a joined value", {"-d{dir}"}, Reads(Asked::Run).WithDir(kDirMark)},
    {"the later of two values wins",
     {"--api-host", "first.test", "--api-host", "second.test"},
     Reads(Asked::Run).WithApiHost("second.test")},
    {"a proxy password is encoded alike",
     {"--proxy", "http://user:a=b;c@proxy.test:8080"},
     Reads(Asked::Run).WithProxy("http://user:a%3Db%3Bc@proxy.test:8080")},
    {"long help", {"--help"}, Reads(Asked::Help)},
    {"short help", {"-h"}, Reads(Asked::Help)},
    {"long version", {"--version"}, Reads(Asked::Version)},
    {"short version", {"-V"}, Reads(Asked::Version)},
    {"help before or after version wins", {"--version", "-h"}, Reads(Asked::Help)},
    {"help after a setting", {"--api-host", "api.test", "--help"}, Reads(Asked::Help)},
    {"a host with a slash", {"--api-host", "a/b"}, Reads(Asked::Refused)},
    {"a static host with white space", {"--static-host=a b"}, Reads(Asked::Refused)},
    {"a domain with a double quote", {"--site-domain", "a\"b"}, Reads(Asked::Refused)},
    {"a proxy of a scheme not spoken", {"--proxy", "ftp://proxy.test:21"}, Reads(Asked::Refused)},
    {"a dir without its value", {"--dir"}, Reads(Asked::Refused)},
    {"a short dir without its value", {"-d"}, Reads(Asked::Refused)},
    {"a value for help", {"--help=yes"}, Reads(Asked::Refused)},
    {"a value for version", {"--version=1"}, Reads(Asked::Refused)},
    {"an empty dir", {"--dir="}, Reads(Asked::Refused)},
};

void PrintTo(const SharedCase& shared, std::ostream* out) { *out << shared.name; }

class SharedOptions : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedOptions, MeanTheSameInBothPrograms) {
    const std::filesystem::path folder =
        std::filesystem::absolute(::testing::TempDir()).lexically_normal();
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << options::Utf8Text(folder);
    std::string dirText = options::Utf8Text(folder);
    while (dirText.size() > 1 && (dirText.back() == '/' || dirText.back() == '\\')) {
        dirText.pop_back();
    }
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
        if (const std::size_t at = arg.find(kDirMark); at != std::string::npos) {
            arg.replace(at, std::string_view(kDirMark).size(), dirText);
        }
    }
    SharedValues expected = GetParam().expected;
    if (expected.dir) expected = expected.WithDir(options::PathFromUtf8(dirText));

    const SharedValues window = WindowReads(args);
    const SharedValues get = GetReads(args);
    EXPECT_EQ(window, expected);
    EXPECT_EQ(get, expected);
    EXPECT_EQ(window, get);
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedOptions, ::testing::ValuesIn(kShared), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

// Each option the table gives both programs has a case above, so a shared option added later is
// held equal too.
TEST(OptionTable, EveryOptionOfBothProgramsHasACase) {
    for (const options::OptionRow& row : options::OptionTable()) {
        if (!row.window.takes || !row.get.takes) continue;
        for (const std::string& spelling :
             {row.longName.empty() ? std::string() : "--" + std::string(row.longName),
              row.shortName == 0 ? std::string() : std::string("-") + row.shortName}) {
            if (spelling.empty()) continue;
            const bool covered = std::any_of(
                std::begin(kShared), std::end(kShared), [&spelling](const SharedCase& shared) {
                    return std::any_of(
                        shared.args.begin(), shared.args.end(),
                        [&spelling](const std::string& arg) {
                            return arg == spelling || arg.starts_with(spelling + "=") ||
                                   (spelling.size() == 2 && arg.starts_with(spelling) &&
                                    arg.size() > 2 && arg[1] != '-');
                        });
                });
            EXPECT_TRUE(covered) << spelling;
        }
    }
}

// Within one program a spelling names one option: the reader would take the first row and the
// other would never be reached.
TEST(OptionTable, EachSpellingOfAProgramNamesOneOption) {
    for (const options::Program program : {options::Program::Window, options::Program::Get}) {
        std::set<std::string> spelt;
        for (const options::OptionRow& row : options::OptionTable()) {
            if (!options::UseBy(row, program).takes) continue;
            for (const std::string& spelling :
                 {row.longName.empty() ? std::string() : "--" + std::string(row.longName),
                  row.shortName == 0 ? std::string() : std::string("-") + row.shortName}) {
                if (spelling.empty()) continue;
                EXPECT_TRUE(spelt.insert(spelling).second)
                    << spelling << " is in two rows of "
                    << (program == options::Program::Window ? "the window" : "qubrelo-get");
            }
        }
    }
}

// An option of one program alone is an unknown option to the other, not a different meaning.
TEST(OptionTable, OneProgramsOwnOptionIsUnknownToTheOther) {
    for (const options::OptionRow& row : options::OptionTable()) {
        if (row.window.takes == row.get.takes) continue;
        const std::string spelling = row.longName.empty() ? std::string("-") + row.shortName
                                                          : "--" + std::string(row.longName);
        std::vector<std::string> args{spelling};
        if (row.takesValue) args.emplace_back("1");
        if (row.window.takes) {
            const auto read = ParseCommandLine(args);
            ASSERT_FALSE(read.ok()) << spelling;
            EXPECT_EQ(read.error().message, "未知选项：" + spelling);
        } else {
            std::vector<std::string> arguments{"qubrelo"};
            arguments.insert(arguments.end(), args.begin(), args.end());
            const auto read = options::ParseCommandLine(arguments, kVersionForTest);
            ASSERT_TRUE(std::holds_alternative<options::Exit>(read)) << spelling;
            const std::string& err = std::get<options::Exit>(read).err;
            EXPECT_EQ(std::get<options::Exit>(read).exitCode, 2) << spelling;
            EXPECT_TRUE(err.starts_with("qubrelo: Unknown option '" +
                                        spelling.substr(spelling.starts_with("--") ? 2 : 1) + "'."))
                << err;
        }
    }
}

}  // namespace
}  // namespace qubrelo::get
