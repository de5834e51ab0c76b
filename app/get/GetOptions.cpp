#include "app/get/GetOptions.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "app/options/BuiltIn.h"
#include "app/options/CommandLine.h"
#include "app/options/OptionTable.h"
#include "app/options/PathText.h"
#include "app/options/ValueChecks.h"
#include "text/Result.h"

namespace qubrelo::get {
namespace {

using options::OptionId;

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

// A value refused: what is wrong, in the usage error's words.
Failure Refusal(std::string text) { return Failure{0, std::move(text)}; }

// Sets what the option means, or says why its value is refused.
Result<void> Apply(OptionId id, std::string_view shown, const std::string& value,
                   ParsedCommandLine& parsed) {
    GetOptions& options = parsed.options;
    switch (id) {
        case OptionId::Bitrate:
            for (const ChoiceName& entry : kChoices) {
                if (value == entry.name) {
                    options.choice = entry.choice;
                    return {};
                }
            }
            return Refusal(std::string(shown) + " 的值应为 32、64、128、source 或 best：" + value);
        case OptionId::Dir:
            if (value.empty()) {
                return Refusal(std::string(shown) + " 需要一个目录");
            }
            options.directory = options::PathFromUtf8(value);
            return {};
        case OptionId::Output: {
            auto read = SaveTemplate::Parse(value);
            if (!read.ok()) {
                return Refusal(std::string(shown) + " 的模板无效（" + read.error().text + "）：" +
                               value);
            }
            options.output = std::move(read).value();
            return {};
        }
        case OptionId::Input:
            if (value.empty()) {
                return Refusal(std::string(shown) + " 需要一个文件（- 为标准输入）");
            }
            options.sources.push_back({true, value});
            return {};
        case OptionId::Jobs: {
            const std::optional<int> jobs = IntegerIn(value, 1, kMaxJobs);
            if (!jobs) {
                return Refusal(std::string(shown) + " 的值应为 1 到 " + std::to_string(kMaxJobs) +
                               " 的整数：" + value);
            }
            options.jobs = *jobs;
            return {};
        }
        case OptionId::LimitRate: {
            const std::optional<std::uint64_t> rate = RateIn(value);
            if (!rate) {
                return Refusal(std::string(shown) +
                               " 的值应为每秒字节数，正整数，可带后缀 k、M 或 G（1024 进制，如 "
                               "500k、2M）：" +
                               value);
            }
            options.limitRate = *rate;
            return {};
        }
        case OptionId::Retries: {
            const std::optional<int> retries = IntegerIn(value, 0, kMaxRetries);
            if (!retries) {
                return Refusal(std::string(shown) + " 的值应为 0 到 " +
                               std::to_string(kMaxRetries) + " 的整数：" + value);
            }
            options.retries = *retries;
            return {};
        }
        case OptionId::Timeout: {
            const std::optional<int> seconds = IntegerIn(value, 1, kMaxTimeoutSeconds);
            if (!seconds) {
                return Refusal(std::string(shown) + " 的值应为 1 到 " +
                               std::to_string(kMaxTimeoutSeconds) + " 的整数（秒）：" + value);
            }
            options.timeout = std::chrono::seconds(*seconds);
            return {};
        }
        case OptionId::Archive:
            if (value.empty()) {
                return Refusal(std::string(shown) + " 需要一个文件");
            }
            options.archive = options::PathFromUtf8(value);
            return {};
        case OptionId::SiteDomain:
        case OptionId::ApiHost:
        case OptionId::StaticHost:
        case OptionId::Proxy: {
            // The window's checks, so a value it refuses is refused here too.
            const std::optional<std::string> problem =
                id == OptionId::SiteDomain ? options::CheckTextValue(value)
                : id == OptionId::Proxy    ? options::CheckProxyValue(value)
                                           : options::CheckHostValue(value);
            if (problem) {
                return Refusal(std::string(shown) + " 的值无效（" + *problem + "）：" +
                               (id == OptionId::Proxy ? options::MaskedProxy(value) : value));
            }
            switch (id) {
                case OptionId::SiteDomain:
                    options.siteDomain = value;
                    break;
                case OptionId::ApiHost:
                    options.apiHost = value;
                    break;
                case OptionId::StaticHost:
                    options.staticHost = value;
                    break;
                default:
                    options.proxy = options::NormalizedProxy(value);
                    break;
            }
            return {};
        }
        case OptionId::List:
            options.list = true;
            return {};
        case OptionId::NoClobber:
            options.noClobber = true;
            return {};
        case OptionId::Json:
            options.json = true;
            return {};
        case OptionId::Quiet:
            options.quiet = true;
            return {};
        case OptionId::NoArchive:
            options.noArchive = true;
            return {};
        case OptionId::Help:
            parsed.request = Request::Help;
            return {};
        case OptionId::Version:
            if (parsed.request != Request::Help) {
                parsed.request = Request::Version;
            }
            return {};
        case OptionId::UpdateHost:  // the window's alone: the reader never gives it here
            return {};
    }
    return {};
}

}  // namespace

Result<ParsedCommandLine, UsageError> ParseCommandLine(const std::vector<std::string>& args) {
    const auto read = options::ReadCommandLine(options::OptionSpecs(options::Program::Get), args);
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
        } else if (auto applied = Apply(static_cast<OptionId>(argument.id), argument.shown,
                                        argument.value, parsed);
                   !applied.ok()) {
            return UsageError{std::move(applied).error().text};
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
               "\n" +
               options::HelpRows(options::Program::Get, language) +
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
           "\n" +
           options::HelpRows(options::Program::Get, language) +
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
