#include "app/options/RunOptions.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <system_error>

#include "app/options/CommandLine.h"
#include "app/options/IniText.h"
#include "app/options/OptionTable.h"
#include "app/options/PathText.h"
#include "app/options/ValueChecks.h"
#include "app/options/detail/SystemSettings.h"
#include "text/CodePage.h"
#include "text/Result.h"

namespace qubrelo::options {

namespace {

enum class Kind { Text, Host, Proxy, Directory, File };

// What the values of the settings (OptionTable.h's settings keys) are and where they go.
struct Setting {
    OptionId id;
    Kind kind;
    std::optional<std::string> Overrides::*member;
};

constexpr std::array<Setting, 7> kSettings = {{
    {OptionId::Dir, Kind::Directory, &Overrides::saveDirectory},
    {OptionId::SiteDomain, Kind::Text, &Overrides::siteDomain},
    {OptionId::ApiHost, Kind::Host, &Overrides::apiHost},
    {OptionId::StaticHost, Kind::Host, &Overrides::staticHost},
    {OptionId::UpdateHost, Kind::Host, &Overrides::updateHost},
    {OptionId::Proxy, Kind::Proxy, &Overrides::proxy},
    // qubrelo-get's alone: the window reads it from the file and ignores it.
    {OptionId::Archive, Kind::File, &Overrides::archive},
}};

const Setting& SettingOf(OptionId id) {
    return *std::find_if(kSettings.begin(), kSettings.end(),
                         [id](const Setting& setting) { return setting.id == id; });
}

constexpr char kTryHelp[] = "Try 'qubrelo --help' for more information.\n";

std::string HelpText(Language language) {
    const bool english = language == Language::English;
    std::string text = english ? "Usage: qubrelo [options]\n"
                                 "Saves the audio files of a sound page; opens the window.\n\n"
                                 "Options:\n"
                               : "用法：qubrelo [选项]\n"
                                 "打开窗口，保存声音页面的音频文件。\n\n"
                                 "选项：\n";
    text += HelpRows(Program::Window, language);
    const std::string path = Utf8Text(SettingsFilePath());
    const std::string masked = MaskedProxy("http://user:secret@proxy.example:3128");
    if (english) {
        return text + "\nThe same keys without \"--\" may be set in\n  " + path +
               "\nThe command line comes first, then that file, then the built-in values.\n"
               "\nOther users of this machine can see the command line, --proxy included: put a\n"
               "proxy password in that file (chmod 600) or in http_proxy and https_proxy instead.\n"
               "Messages show the password as ***, e.g. " +
               masked + "\n";
    }
    return text + "\n同样的键（去掉 \"--\"）也可以写在设置文件\n  " + path +
           "\n中；命令行优先，其次是该文件，最后是内置值。\n"
           "\n本机的其他用户能看到命令行，包括 --proxy：代理密码请写在该文件（chmod 600）或\n"
           "http_proxy、https_proxy 中。消息里的代理密码显示为 ***，例如 " +
           masked + "\n";
}

// The value as the run uses it, or why it is refused (ValueChecks.h's words, in `language`). A
// directory is made absolute against the current directory when it is relative and allowed to be.
Result<std::string> Checked(Kind kind, const std::string& value, bool relativeDirectoryAllowed,
                            Language language) {
    const auto said = [language](const char* english, const char* chinese) {
        return std::string(language == Language::Chinese ? chinese : english);
    };
    const auto accepted = [](std::string text) { return Result<std::string>(std::move(text)); };
    std::optional<std::string> refused;
    switch (kind) {
        case Kind::Text:
            refused = CheckTextValue(value, language);
            break;
        case Kind::Host:
            refused = CheckHostValue(value, language);
            break;
        case Kind::Proxy:
            refused = CheckProxyValue(value, language);
            if (!refused) {
                return accepted(NormalizedProxy(value));
            }
            break;
        case Kind::Directory: {
            const std::filesystem::path given = PathFromUtf8(value);
            std::error_code error;
            if (value.empty()) {
                refused = said("must name a directory", "应为一个目录");
            } else if (given.is_relative() && !relativeDirectoryAllowed) {
                refused = said("must be an absolute path", "应为绝对路径");
            } else if (!std::filesystem::is_directory(given, error)) {
                refused = said("is not an existing directory", "不是已有的目录");
            } else {
                std::filesystem::path absolute =
                    std::filesystem::absolute(given, error).lexically_normal();
                if (!absolute.has_filename() && absolute.has_relative_path()) {
                    absolute = absolute.parent_path();  // no trailing separator
                }
                const std::u8string generic = absolute.generic_u8string();
                const std::string text(generic.begin(), generic.end());
                if (TextToUtf8(Utf8ToText(text)) != text) {
                    refused = said("must be a path that code page 936 can hold",
                                   "应为代码页 936（GBK）能表示的路径");
                } else {
                    return accepted(text);
                }
            }
            break;
        }
        case Kind::File:
            if (value.empty()) {
                refused = said("must name a file", "应为一个文件");
            } else if (PathFromUtf8(value).is_relative() && !relativeDirectoryAllowed) {
                refused = said("must be an absolute path", "应为绝对路径");
            }
            break;
    }
    if (refused) {
        return Failure{0, *refused};
    }
    return accepted(value);
}

// A value as a message shows it: a proxy without its password.
std::string Shown(Kind kind, const std::string& given) {
    return kind == Kind::Proxy ? MaskedProxy(given) : given;
}

Exit Refused(std::string message) {
    return Exit{.exitCode = 2, .out = {}, .err = std::move(message)};
}

std::string Joined(const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& word : words) {
        joined += (joined.empty() ? "" : ", ") + word;
    }
    return joined;
}

// The command line's reading error, in the words the window has always used.
std::string ErrorText(const CommandLineError& error) {
    switch (error.kind) {
        case CommandLineError::Kind::UnknownOption:
            return error.words.size() == 1 ? "Unknown option '" + error.words.front() + "'."
                                           : "Unknown options: " + Joined(error.words) + ".";
        case CommandLineError::Kind::MissingValue:
            return "Missing value after '" + error.options.front() + "'.";
        case CommandLineError::Kind::UnexpectedValue:
            return "Unexpected value after '" + error.options.front() + "'.";
    }
    return {};
}

// The file's bytes, or the system's error.
std::variant<std::string, std::error_code> ReadBytes(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::error_code(errno, std::generic_category());
    }
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        return std::error_code(errno, std::generic_category());
    }
    return bytes;
}

// Why the settings file cannot be read, in Chinese: the system's own words are English.
std::string ReadFailureInChinese(const std::error_code& error) {
    if (error == std::errc::is_a_directory) return "是目录，不是文件";
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return "没有读取权限";
    }
    if (error == std::errc::too_many_symbolic_link_levels) return "符号链接层数过多";
    if (error == std::errc::io_error) return "读取时出现输入输出错误";
    return "系统错误 " + std::to_string(error.value());
}

}  // namespace

Result<std::string> FileBytes(const std::filesystem::path& path) {
    auto bytes = ReadBytes(path);
    if (const auto* error = std::get_if<std::error_code>(&bytes)) {
        return Failure{error->value(), error->message()};
    }
    return std::move(std::get<std::string>(bytes));
}

std::filesystem::path SettingsFilePath() {
    return detail::ConfigurationHome() / "qubrelo" / "qubrelo.conf";
}

std::optional<std::string> PrivateSettingsCommand(const std::filesystem::path& path) {
    std::optional<std::string> command = detail::MakePrivateCommand(path);
    if (!command) {
        return std::nullopt;
    }
    const auto bytes = FileBytes(path);
    if (!bytes.ok()) {
        return std::nullopt;
    }
    const auto entries = ReadIniText(*bytes);
    if (const auto* read = std::get_if<std::vector<IniEntry>>(&entries)) {
        for (const IniEntry& entry : *read) {
            // A value with an unquoted comma counts whole: the password may be in any part.
            if (entry.key == "proxy" && MaskedProxy(entry.value) != entry.value) {
                return command;
            }
        }
    }
    return std::nullopt;
}

std::variant<Overrides, Exit> ParseCommandLine(const std::vector<std::string>& arguments,
                                               std::string_view version, Language language) {
    const std::vector<std::string> args(arguments.begin() + (arguments.empty() ? 0 : 1),
                                        arguments.end());
    const auto read = ReadCommandLine(OptionSpecs(Program::Window), args);
    if (const auto* error = std::get_if<CommandLineError>(&read)) {
        return Refused("qubrelo: " + ErrorText(*error) + "\n" + kTryHelp);
    }
    const auto& found = std::get<std::vector<Argument>>(read);
    bool help = false;
    bool showVersion = false;
    for (const Argument& argument : found) {
        if (argument.id == kPositional) {
            // It may be a proxy that lost its option ("--proxy= URL").
            return Refused("qubrelo: unexpected argument '" + MaskedProxy(argument.value) + "'\n" +
                           kTryHelp);
        }
        help = help || argument.id == static_cast<int>(OptionId::Help);
        showVersion = showVersion || argument.id == static_cast<int>(OptionId::Version);
    }
    if (help) {
        return Exit{.exitCode = 0, .out = HelpText(language), .err = {}};
    }
    if (showVersion) {
        return Exit{.exitCode = 0, .out = "qubrelo " + std::string(version) + "\n", .err = {}};
    }
    Overrides overrides;
    for (const Argument& argument : found) {
        const auto id = static_cast<OptionId>(argument.id);
        const Setting& setting = SettingOf(id);
        auto checked = Checked(setting.kind, argument.value, /*relativeDirectoryAllowed=*/true,
                               Language::English);
        if (!checked.ok()) {
            return Refused("qubrelo: --" + std::string(RowOf(id).longName) + " '" +
                           Shown(setting.kind, argument.value) + "' " + checked.error().text +
                           "\n" + kTryHelp);
        }
        overrides.*setting.member = std::move(checked).value();
    }
    return overrides;
}

Result<Overrides> ReadSettings(const std::filesystem::path& path, Language language) {
    const bool chinese = language == Language::Chinese;
    // The file's path, then the parts of one language or the other.
    const auto refused = [&path, chinese](std::initializer_list<std::string_view> english,
                                          std::initializer_list<std::string_view> inChinese) {
        std::string text = Utf8Text(path);
        text += chinese ? "：" : ": ";
        for (const std::string_view part : chinese ? inChinese : english) text += part;
        return Failure{0, std::move(text)};
    };
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return Overrides{};
    }
    const auto bytes = ReadBytes(path);
    if (const auto* failure = std::get_if<std::error_code>(&bytes)) {
        return refused({"cannot be read: ", failure->message()},
                       {"无法读取：", ReadFailureInChinese(*failure)});
    }
    const auto entries = ReadIniText(std::get<std::string>(bytes), language);
    if (const auto* problem = std::get_if<std::string>(&entries)) {
        return refused({*problem}, {*problem});
    }
    Overrides overrides;
    for (const IniEntry& entry : std::get<std::vector<IniEntry>>(entries)) {
        const std::string_view key = entry.key;
        const OptionRow* row = SettingsKeyRow(key);
        if (row == nullptr) {
            return refused({"unknown key '", key, "'"}, {"未知的键 '", key, "'"});
        }
        const Kind kind = SettingOf(row->id).kind;
        const auto member = SettingOf(row->id).member;
        if (entry.isList) {
            return refused(
                {"key '", key, "' holds a list; put a value with a comma in double quotes"},
                {"键 '", key, "' 的值被逗号分成了列表；含逗号的值请放在双引号中"});
        }
        auto checked = Checked(kind, entry.value, /*relativeDirectoryAllowed=*/false, language);
        if (!checked.ok()) {
            const std::string value = Shown(kind, entry.value);
            const std::string& refusal = checked.error().text;
            return refused({"key '", key, "' value '", value, "' ", refusal},
                           {"键 '", key, "' 的值 '", value, "' 无效：", refusal});
        }
        overrides.*member = std::move(checked).value();
    }
    return overrides;
}

std::variant<Overrides, Exit> ReadSettingsFile(const std::filesystem::path& path,
                                               Language language) {
    auto read = ReadSettings(path, language);
    if (!read.ok()) {
        return Refused((language == Language::Chinese ? "qubrelo：" : "qubrelo: ") +
                       read.error().text + "\n");
    }
    return std::move(read).value();
}

RunOptions Resolve(const HostValues& builtIn, const Overrides& file, const Overrides& commandLine) {
    const auto pick = [&file, &commandLine](std::optional<std::string> Overrides::*member,
                                            const std::string& fallback) {
        return (commandLine.*member).value_or((file.*member).value_or(fallback));
    };
    return RunOptions{
        .hosts =
            HostValues{
                .siteDomain = pick(&Overrides::siteDomain, builtIn.siteDomain),
                .apiHost = pick(&Overrides::apiHost, builtIn.apiHost),
                .staticHost = pick(&Overrides::staticHost, builtIn.staticHost),
                .updateHost = pick(&Overrides::updateHost, builtIn.updateHost),
            },
        .proxy = pick(&Overrides::proxy, {}),
        .saveDirectory = pick(&Overrides::saveDirectory, {}),
        .saveDirectoryFromCommandLine = commandLine.saveDirectory.has_value(),
    };
}

std::variant<RunOptions, Exit> LoadRunOptions(const std::vector<std::string>& arguments,
                                              const HostValues& builtIn, std::string_view version,
                                              const std::filesystem::path& settingsPath,
                                              Language language) {
    auto commandLine = ParseCommandLine(arguments, version, language);
    if (auto* exit = std::get_if<Exit>(&commandLine)) {
        return std::move(*exit);
    }
    auto file = ReadSettingsFile(settingsPath, language);
    if (auto* exit = std::get_if<Exit>(&file)) {
        return std::move(*exit);
    }
    return Resolve(builtIn, std::get<Overrides>(file), std::get<Overrides>(commandLine));
}

}  // namespace qubrelo::options
