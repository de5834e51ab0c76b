#include "app/get/GetOptions.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "app/options/BuiltIn.h"
#include "app/options/CommandLine.h"
#include "app/options/PathText.h"
#include "app/options/ValueChecks.h"

namespace qubrelo::get {
namespace {

enum class Flag { List, NoClobber, Json, Quiet, Help, Version, NoArchive };
enum class Valued {
    Bitrate,
    Dir,
    Output,
    Input,
    Jobs,
    SiteDomain,
    ApiHost,
    StaticHost,
    Proxy,
    LimitRate,
    Retries,
    Timeout,
    Archive,
};

struct FlagOption {
    char shortName;  // 0: none
    std::string_view longName;
    Flag flag;
};
struct ValuedOption {
    char shortName;
    std::string_view longName;
    Valued valued;
};

constexpr FlagOption kFlags[] = {
    {'l', "list", Flag::List},
    {'n', "no-clobber", Flag::NoClobber},
    {0, "json", Flag::Json},
    {'q', "quiet", Flag::Quiet},
    {'h', "help", Flag::Help},
    {'V', "version", Flag::Version},
    {0, "no-archive", Flag::NoArchive},
};
constexpr ValuedOption kValued[] = {
    {'b', "bitrate", Valued::Bitrate},      {'d', "dir", Valued::Dir},
    {'i', "input", Valued::Input},          {'j', "jobs", Valued::Jobs},
    {0, "site-domain", Valued::SiteDomain}, {0, "api-host", Valued::ApiHost},
    {0, "static-host", Valued::StaticHost}, {0, "proxy", Valued::Proxy},
    {'o', "output", Valued::Output},        {0, "limit-rate", Valued::LimitRate},
    {0, "retries", Valued::Retries},        {0, "timeout", Valued::Timeout},
    {0, "archive", Valued::Archive}};

// The valued options' ids for the command-line reader follow the flags'.
constexpr int kValuedIds = 100;

struct ChoiceName {
    std::string_view name;
    Choice choice;
};
constexpr ChoiceName kChoices[] = {{"best", Choice::Best},
                                   {"32", Choice::Kbps32},
                                   {"64", Choice::Kbps64},
                                   {"128", Choice::Kbps128},
                                   {"source", Choice::Source}};

// A whole number from first to last, all of value; none for anything else.
std::optional<int> IntegerIn(const std::string& value, int first, int last) {
    int number = 0;
    const char* end = value.data() + value.size();
    const auto [rest, error] = std::from_chars(value.data(), end, number);
    if (error != std::errc() || rest != end || number < first || number > last) {
        return std::nullopt;
    }
    return number;
}

// Bytes a second as curl's --limit-rate reads them: digits, then k, M or G for 1024, 1024^2 or
// 1024^3 (either letter case). None for zero, anything else, or more than 64 bits hold.
std::optional<std::uint64_t> RateIn(std::string_view value) {
    std::uint64_t unit = 1;
    if (!value.empty()) {
        switch (value.back()) {
            case 'k':
            case 'K':
                unit = 1024;
                break;
            case 'm':
            case 'M':
                unit = 1024 * 1024;
                break;
            case 'g':
            case 'G':
                unit = 1024 * 1024 * 1024;
                break;
            default:
                break;
        }
        if (unit != 1) value.remove_suffix(1);
    }
    std::uint64_t number = 0;
    const char* end = value.data() + value.size();
    const auto [rest, error] = std::from_chars(value.data(), end, number);
    if (value.empty() || error != std::errc() || rest != end || number == 0 ||
        number > UINT64_MAX / unit) {
        return std::nullopt;
    }
    return number * unit;
}

std::optional<std::string> ApplyValue(Valued valued, std::string_view shown,
                                      const std::string& value, GetOptions& options) {
    switch (valued) {
        case Valued::Bitrate:
            for (const ChoiceName& entry : kChoices) {
                if (value == entry.name) {
                    options.choice = entry.choice;
                    return std::nullopt;
                }
            }
            return std::string(shown) + " 的值应为 32、64、128、source 或 best：" + value;
        case Valued::Dir:
            if (value.empty()) {
                return std::string(shown) + " 需要一个目录";
            }
            options.directory = options::PathFromUtf8(value);
            return std::nullopt;
        case Valued::Output: {
            auto parsed = SaveTemplate::Parse(value);
            if (auto* problem = std::get_if<std::string>(&parsed)) {
                return std::string(shown) + " 的模板无效（" + *problem + "）：" + value;
            }
            options.output = std::move(std::get<SaveTemplate>(parsed));
            return std::nullopt;
        }
        case Valued::Input:
            if (value.empty()) {
                return std::string(shown) + " 需要一个文件（- 为标准输入）";
            }
            options.sources.push_back({true, value});
            return std::nullopt;
        case Valued::Jobs: {
            const std::optional<int> jobs = IntegerIn(value, 1, kMaxJobs);
            if (!jobs) {
                return std::string(shown) + " 的值应为 1 到 " + std::to_string(kMaxJobs) +
                       " 的整数：" + value;
            }
            options.jobs = *jobs;
            return std::nullopt;
        }
        case Valued::LimitRate: {
            const std::optional<std::uint64_t> rate = RateIn(value);
            if (!rate) {
                return std::string(shown) +
                       " 的值应为每秒字节数，正整数，可带后缀 k、M 或 G（1024 进制，如 "
                       "500k、2M）：" +
                       value;
            }
            options.limitRate = *rate;
            return std::nullopt;
        }
        case Valued::Retries: {
            const std::optional<int> retries = IntegerIn(value, 0, kMaxRetries);
            if (!retries) {
                return std::string(shown) + " 的值应为 0 到 " + std::to_string(kMaxRetries) +
                       " 的整数：" + value;
            }
            options.retries = *retries;
            return std::nullopt;
        }
        case Valued::Timeout: {
            const std::optional<int> seconds = IntegerIn(value, 1, kMaxTimeoutSeconds);
            if (!seconds) {
                return std::string(shown) + " 的值应为 1 到 " + std::to_string(kMaxTimeoutSeconds) +
                       " 的整数（秒）：" + value;
            }
            options.timeout = std::chrono::seconds(*seconds);
            return std::nullopt;
        }
        case Valued::Archive:
            if (value.empty()) {
                return std::string(shown) + " 需要一个文件";
            }
            options.archive = options::PathFromUtf8(value);
            return std::nullopt;
        case Valued::SiteDomain:
        case Valued::ApiHost:
        case Valued::StaticHost:
        case Valued::Proxy: {
            // The window's checks, so a value it refuses is refused here too.
            const std::optional<std::string> problem =
                valued == Valued::SiteDomain ? options::CheckTextValue(value)
                : valued == Valued::Proxy    ? options::CheckProxyValue(value)
                                             : options::CheckHostValue(value);
            if (problem) {
                return std::string(shown) + " 的值无效（" + *problem + "）：" +
                       (valued == Valued::Proxy ? options::MaskedProxy(value) : value);
            }
            switch (valued) {
                case Valued::SiteDomain:
                    options.siteDomain = value;
                    break;
                case Valued::ApiHost:
                    options.apiHost = value;
                    break;
                case Valued::StaticHost:
                    options.staticHost = value;
                    break;
                default:
                    options.proxy = options::NormalizedProxy(value);
                    break;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void ApplyFlag(Flag flag, ParsedCommandLine& parsed) {
    switch (flag) {
        case Flag::List:
            parsed.options.list = true;
            break;
        case Flag::NoClobber:
            parsed.options.noClobber = true;
            break;
        case Flag::Json:
            parsed.options.json = true;
            break;
        case Flag::Quiet:
            parsed.options.quiet = true;
            break;
        case Flag::Help:
            parsed.request = Request::Help;
            break;
        case Flag::Version:
            if (parsed.request != Request::Help) {
                parsed.request = Request::Version;
            }
            break;
        case Flag::NoArchive:
            parsed.options.noArchive = true;
            break;
    }
}

}  // namespace

std::variant<ParsedCommandLine, UsageError> ParseCommandLine(const std::vector<std::string>& args) {
    std::vector<options::OptionSpec> specs;
    for (const FlagOption& option : kFlags) {
        specs.push_back({option.shortName, option.longName, false, static_cast<int>(option.flag)});
    }
    for (const ValuedOption& option : kValued) {
        specs.push_back({option.shortName, option.longName, true,
                         kValuedIds + static_cast<int>(option.valued)});
    }
    const auto read = options::ReadCommandLine(specs, args);
    if (const auto* error = std::get_if<options::CommandLineError>(&read)) {
        switch (error->kind) {
            case options::CommandLineError::Kind::UnknownOption:
                return UsageError{"未知选项：" + error->options.front()};
            case options::CommandLineError::Kind::MissingValue:
                return UsageError{error->options.front() + " 需要一个值"};
            case options::CommandLineError::Kind::UnexpectedValue:
                return UsageError{error->options.front() + " 不接受值"};
        }
    }
    ParsedCommandLine parsed;
    for (const options::Argument& argument : std::get<std::vector<options::Argument>>(read)) {
        if (argument.id == options::kPositional) {
            parsed.options.sources.push_back({false, argument.value});
        } else if (argument.id < kValuedIds) {
            ApplyFlag(static_cast<Flag>(argument.id), parsed);
        } else if (auto problem = ApplyValue(static_cast<Valued>(argument.id - kValuedIds),
                                             argument.shown, argument.value, parsed.options)) {
            return UsageError{std::move(*problem)};
        }
    }
    if (parsed.request == Request::Run && parsed.options.sources.empty()) {
        return UsageError{"没有给出链接（用 qubrelo-get --help 查看用法）"};
    }
    return parsed;
}

std::string HelpText(options::Language language) {
    const std::string maskedProxy = options::MaskedProxy("http://user:secret@proxy.example:3128");
    if (language == options::Language::English) {
        return "Usage: qubrelo-get [options] LINK...\n"
               "Looks up the bitrates a sound offers and saves its audio into a directory, by\n"
               "default under the name the window saves it with, after the sound ID and a '-'.\n"
               "A link must hold \"#id\"; the sound ID is the text after its last \"=\". A bare\n"
               "sound ID (a number) also works.\n"
               "\n"
               "  -l, --list               Only look up and list the bitrates; save nothing.\n"
               "  -b, --bitrate BITRATE    Which file to save: 32, 64, 128, source or best\n"
               "                           (default; the first of 128, 64, 32 that exists).\n"
               "  -d, --dir DIR            Save into DIR (default: the current directory).\n"
               "  -o, --output TEMPLATE    File name template (default\n"
               "                           {id}-{prefix}{datetime}.MP3); fields: {id} the sound\n"
               "                           ID, {bitrate} 32, 64, 128 or source, {prefix} the\n"
               "                           window's bitrate prefix (such as 128BT----, empty for\n"
               "                           the source), {datetime} the window's date and time,\n"
               "                           {date} the date, {time} the time, {ext} the extension\n"
               "                           MP3; {{ and }} are literal braces. In a value the\n"
               "                           characters Windows refuses (< > : \" | ? * / \\ and\n"
               "                           controls), leading dots and trailing dots and spaces\n"
               "                           become _ (a:b gives a_b), and a device name such as\n"
               "                           CON gets _ after it.\n"
               "  -n, --no-clobber         Skip a link whose file name is taken (default: add\n"
               "                           (2), (3)... to the name).\n"
               "  -i, --input FILE         Read more links from FILE, one a line; - is standard\n"
               "                           input; blank lines and lines starting with # are\n"
               "                           skipped.\n"
               "  -j, --jobs N             Work on up to N links at once (default 4, at most 16).\n"
               "      --limit-rate RATE    Receive at most RATE bytes a second in the whole run,\n"
               "                           all links together; k, M and G multiply by 1024\n"
               "                           (default: no limit; e.g. --limit-rate 500k).\n"
               "      --retries N          Try a lookup or a save that failed on the way again up\n"
               "                           to N times, 0 to 20 (default 3), after 1 s, 2 s, 4 s\n"
               "                           and so on, at most 30 s (e.g. --retries 5).\n"
               "      --timeout SECONDS    A lookup not answered in SECONDS, or a save that gets\n"
               "                           less than 1 KiB in SECONDS, times out; 1 to 3600\n"
               "                           (default 30 and 60; e.g. --timeout 20).\n"
               "      --json               Write one JSON line per link on standard output, in\n"
               "                           the order of the input, then one line\n"
               "                           {\"summary\": ...} with the run's figures.\n"
               "  -q, --quiet              Write only failures on standard error, and no summary\n"
               "                           at the end.\n"
               "      --site-domain TEXT   The site's domain for this run.\n"
               "      --api-host HOST      The sound-information host for this run (with an\n"
               "                           optional :port).\n"
               "      --static-host HOST   The audio-file host for this run (with an optional\n"
               "                           :port).\n"
               "      --proxy URL          Look up and save through this proxy (host:port or\n"
               "                           scheme://[user[:password]@]host[:port]).\n"
               "      --archive FILE       Skip the sounds FILE lists, at the bitrate that would\n"
               "                           be saved, and add each file saved to it: run the same\n"
               "                           list every day, save only what is new. One\n"
               "                           \"ID BITRATE\" a line, such as \"4242 128\"; # starts "
               "a\n"
               "                           comment. E.g. --archive ~/Music/saved.txt\n"
               "      --no-archive         Use no archive this run, not even the settings\n"
               "                           file's archive=. E.g. qubrelo-get --no-archive 4242\n"
               "  -h, --help               Show this help.\n"
               "  -V, --version            Show the version.\n"
               "\n"
               "--site-domain, --api-host, --static-host, --proxy and --archive may also be set\n"
               "in the window's settings file $XDG_CONFIG_HOME/qubrelo/qubrelo.conf, as\n"
               "site-domain=, api-host=, static-host=, proxy= and archive= (and dir= for the\n"
               "save directory); the command line comes first, then the settings file, then the\n"
               "built-in values.\n"
               "Other users of this machine can see the command line, --proxy included: put a\n"
               "proxy password in the settings file (chmod 600) or in http_proxy and https_proxy\n"
               "instead. Messages show the password as ***, e.g. " +
               maskedProxy +
               "\n"
               "\n"
               "Exit status: 0 all succeeded (links skipped by -n or the archive count as\n"
               "success); 1 a link failed; 2 usage error, or an archive that cannot be used; 3\n"
               "standard output could not be written (a full disk, a closed output, a reader\n"
               "such as | head that went away); 130 interrupted by Ctrl-C, 129 by SIGHUP (the\n"
               "terminal closed), 143 by SIGTERM.\n";
    }
    return "用法：qubrelo-get [选项] 链接...\n"
           "查询声音的可用码率并把音频保存到目录中，默认的文件名是窗口保存时的名字前加上\n"
           "声音 ID 和 -。\n"
           "链接须含 \"#id\"，声音 ID 取最后一个 \"=\" 之后的文字；也可以直接给出数字 ID。\n"
           "\n"
           "  -l, --list               只查询并列出可用的码率，不保存\n"
           "  -b, --bitrate 码率       保存哪个文件：32、64、128、source 或 best（默认；\n"
           "                           依次取 128、64、32 中第一个可用的）\n"
           "  -d, --dir 目录           保存到该目录（默认：当前目录）\n"
           "  -o, --output 模板        文件名模板（默认 {id}-{prefix}{datetime}.MP3），字段：\n"
           "                           {id} 声音 ID，{bitrate} 32、64、128 或 source，\n"
           "                           {prefix} 窗口的码率前缀（如 128BT----，源音频为空），\n"
           "                           {datetime} 窗口的日期时间，{date} 日期，{time} 时间，\n"
           "                           {ext} 扩展名 MP3；{{ 和 }} 为字面的花括号；字段值中\n"
           "                           Windows 不接受的字符（< > : \" | ? * / \\ 和控制\n"
           "                           字符）、开头的点、结尾的点和空格换成 _（a:b 成为\n"
           "                           a_b），CON 等设备名后加 _\n"
           "  -n, --no-clobber         文件名已被占用时跳过该链接（默认：名字加上 (2)、(3)…）\n"
           "  -i, --input 文件         从文件读取更多链接，每行一个；- 为标准输入；\n"
           "                           跳过空行和以 # 开头的行\n"
           "  -j, --jobs N             同时处理至多 N 个链接（默认 4，至多 16）\n"
           "      --limit-rate 速率    整个运行（所有链接合计）每秒至多接收的字节数；k、M、G\n"
           "                           为 1024 的倍数（默认不限；例如 --limit-rate 500k）\n"
           "      --retries N          查询或保存中途失败时至多重试 N 次，0 到 20（默认\n"
           "                           3），间隔 1、2、4… 秒，至多 30 秒（例如 --retries 5）\n"
           "      --timeout 秒数       查询该秒数内没有答复、保存该秒数内收到不足 1 KiB 即\n"
           "                           为超时；1 到 3600（默认 30 和 60；例如 --timeout 20）\n"
           "      --json               每个链接在标准输出上输出一行 JSON，按输入顺序；最后\n"
           "                           一行 {\"summary\": ...} 是整个运行的统计\n"
           "  -q, --quiet              标准错误上只输出失败，结尾不输出统计\n"
           "      --site-domain 域名   本次运行使用的站点域名\n"
           "      --api-host 主机      本次运行使用的查询服务主机（可带 :端口）\n"
           "      --static-host 主机   本次运行使用的音频文件主机（可带 :端口）\n"
           "      --proxy 代理         查询和保存经由该代理（host:port 或 "
           "scheme://[用户[:密码]@]host[:port]）\n"
           "      --archive 文件       跳过该文件中已有的声音（按将要保存的码率），每保存一个\n"
           "                           文件就把它记入该文件：每天运行同一份列表，只保存新的；\n"
           "                           每行一条 \"ID 码率\"，如 \"4242 128\"，# 开头为注释。\n"
           "                           例如 --archive ~/Music/saved.txt\n"
           "      --no-archive         本次运行不使用归档文件，设置文件中的 archive= 也不用。\n"
           "                           例如 qubrelo-get --no-archive 4242\n"
           "  -h, --help               显示本帮助\n"
           "  -V, --version            显示版本\n"
           "\n"
           "--site-domain、--api-host、--static-host、--proxy 和 --archive 的值也可以写在窗口的\n"
           "设置文件 $XDG_CONFIG_HOME/qubrelo/qubrelo.conf 中，键为 site-domain=、api-host=、\n"
           "static-host=、proxy= 和 archive=（还有 dir= 保存目录）；命令行优先，其次是设置文件，\n"
           "最后是内置值。\n"
           "本机的其他用户能看到命令行，包括 --proxy：代理密码请写在设置文件（chmod 600）或\n"
           "http_proxy、https_proxy 中。消息里的代理密码显示为 ***，例如 " +
           maskedProxy +
           "\n"
           "\n"
           "退出状态：0 全部成功（-n 或归档跳过的也算）；1 有链接失败；2 用法错误，或归档\n"
           "文件无法使用；3 无法写入标准输出（磁盘已满、输出已关闭、| head 等读取的一端已\n"
           "退出）；130 被 Ctrl-C 中断，129 因终端关闭（SIGHUP）中断，143 因 SIGTERM 中断。\n";
}

std::string VersionText() { return "qubrelo-get " + std::string(options::Version()) + "\n"; }

}  // namespace qubrelo::get
