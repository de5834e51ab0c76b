#include "app/get/GetOptions.h"

#include <charconv>
#include <string_view>

#include "app/options/BuiltIn.h"
#include "app/options/CommandLine.h"
#include "app/options/PathText.h"
#include "app/options/ValueChecks.h"

namespace qubrelo::get {
namespace {

enum class Flag { List, NoClobber, Json, Quiet, Help, Version };
enum class Valued { Bitrate, Dir, Output, Input, Jobs, SiteDomain, ApiHost, StaticHost, Proxy };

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
    {'l', "list", Flag::List}, {'n', "no-clobber", Flag::NoClobber},
    {0, "json", Flag::Json},   {'q', "quiet", Flag::Quiet},
    {'h', "help", Flag::Help}, {'V', "version", Flag::Version},
};
constexpr ValuedOption kValued[] = {
    {'b', "bitrate", Valued::Bitrate},      {'d', "dir", Valued::Dir},
    {'i', "input", Valued::Input},          {'j', "jobs", Valued::Jobs},
    {0, "site-domain", Valued::SiteDomain}, {0, "api-host", Valued::ApiHost},
    {0, "static-host", Valued::StaticHost}, {0, "proxy", Valued::Proxy},
    {'o', "output", Valued::Output}};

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
            int jobs = 0;
            const char* end = value.data() + value.size();
            const auto [rest, error] = std::from_chars(value.data(), end, jobs);
            if (error != std::errc() || rest != end || jobs < 1 || jobs > kMaxJobs) {
                return std::string(shown) + " 的值应为 1 到 " + std::to_string(kMaxJobs) +
                       " 的整数：" + value;
            }
            options.jobs = jobs;
            return std::nullopt;
        }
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
               "  -h, --help               Show this help.\n"
               "  -V, --version            Show the version.\n"
               "\n"
               "These values may also be set in the window's settings file\n"
               "$XDG_CONFIG_HOME/qubrelo/qubrelo.conf (and dir= for the save directory); the\n"
               "command line comes first, then the settings file, then the built-in values.\n"
               "Other users of this machine can see the command line, --proxy included: put a\n"
               "proxy password in the settings file (chmod 600) or in http_proxy and https_proxy\n"
               "instead. Messages show the password as ***, e.g. " +
               maskedProxy +
               "\n"
               "\n"
               "Exit status: 0 all succeeded (links skipped by -n count as success); 1 a link\n"
               "failed; 2 usage error; 3 standard output could not be written (a full disk, a\n"
               "closed output, a reader such as | head that went away); 130 interrupted by\n"
               "Ctrl-C, 129 by SIGHUP (the terminal closed), 143 by SIGTERM.\n";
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
           "      --json               每个链接在标准输出上输出一行 JSON，按输入顺序；最后\n"
           "                           一行 {\"summary\": ...} 是整个运行的统计\n"
           "  -q, --quiet              标准错误上只输出失败，结尾不输出统计\n"
           "      --site-domain 域名   本次运行使用的站点域名\n"
           "      --api-host 主机      本次运行使用的查询服务主机（可带 :端口）\n"
           "      --static-host 主机   本次运行使用的音频文件主机（可带 :端口）\n"
           "      --proxy 代理         查询和保存经由该代理（host:port 或 "
           "scheme://[用户[:密码]@]host[:port]）\n"
           "  -h, --help               显示本帮助\n"
           "  -V, --version            显示版本\n"
           "\n"
           "这些值也可以写在窗口的设置文件 $XDG_CONFIG_HOME/qubrelo/qubrelo.conf 中（还有 dir=\n"
           "保存目录）；命令行优先，其次是设置文件，最后是内置值。\n"
           "本机的其他用户能看到命令行，包括 --proxy：代理密码请写在设置文件（chmod 600）或\n"
           "http_proxy、https_proxy 中。消息里的代理密码显示为 ***，例如 " +
           maskedProxy +
           "\n"
           "\n"
           "退出状态：0 全部成功（-n 跳过的也算）；1 有链接失败；2 用法错误；3 无法写入标准\n"
           "输出（磁盘已满、输出已关闭、| head 等读取的一端已退出）；130 被 Ctrl-C 中断，\n"
           "129 因终端关闭（SIGHUP）中断，143 因 SIGTERM 中断。\n";
}

std::string VersionText() { return "qubrelo-get " + std::string(options::Version()) + "\n"; }

}  // namespace qubrelo::get
