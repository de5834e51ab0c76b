#include "app/options/RunOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <algorithm>
#include <array>
#include <cctype>

#include "app/options/ValueChecks.h"
#include "text/CodePage.h"

namespace qubrelo::options {

namespace {

enum class Kind { Text, Host, Proxy, Directory };

struct Setting {
    const char* key;  // the long option and the settings file's key
    const char* valueName;
    const char* help;
    Kind kind;
    std::optional<std::string> Overrides::*member;
};

constexpr std::array<Setting, 6> kSettings = {{
    {"dir", "DIR", "Save files into DIR instead of the current directory.", Kind::Directory,
     &Overrides::saveDirectory},
    {"site-domain", "TEXT", "The site's domain text, counted in pasted links.", Kind::Text,
     &Overrides::siteDomain},
    {"api-host", "HOST[:PORT]", "Host of the sound-information service.", Kind::Host,
     &Overrides::apiHost},
    {"static-host", "HOST[:PORT]", "Host of the audio files.", Kind::Host, &Overrides::staticHost},
    {"update-host", "HOST[:PORT]", "Host of the update notice.", Kind::Host,
     &Overrides::updateHost},
    {"proxy", "URL",
     "Connect through this proxy, [scheme://][user[:password]@]host[:port];\n"
     "without it, http_proxy, https_proxy and no_proxy apply.",
     Kind::Proxy, &Overrides::proxy},
}};

constexpr char kTryHelp[] = "Try 'qubrelo --help' for more information.\n";

// The value as the run uses it, or why it is refused. A directory is made absolute against the
// current directory when it is relative and allowed to be.
std::variant<std::string, std::string> Checked(Kind kind, const QString& given,
                                               bool relativeDirectoryAllowed) {
    const std::string value = given.toStdString();
    std::optional<std::string> refused;
    switch (kind) {
        case Kind::Text:
            refused = CheckTextValue(value);
            break;
        case Kind::Host:
            refused = CheckHostValue(value);
            break;
        case Kind::Proxy:
            refused = CheckProxyValue(value);
            if (!refused) {
                return std::variant<std::string, std::string>(std::in_place_index<0>,
                                                              NormalizedProxy(value));
            }
            break;
        case Kind::Directory: {
            const QFileInfo info(given);
            if (given.isEmpty()) {
                refused = "must name a directory";
            } else if (info.isRelative() && !relativeDirectoryAllowed) {
                refused = "must be an absolute path";
            } else if (!info.isDir()) {
                refused = "is not an existing directory";
            } else {
                const std::string absolute = QDir::cleanPath(info.absoluteFilePath()).toStdString();
                if (TextToUtf8(Utf8ToText(absolute)) != absolute) {
                    refused = "must be a path that code page 936 can hold";
                } else {
                    return std::variant<std::string, std::string>(std::in_place_index<0>, absolute);
                }
            }
            break;
        }
    }
    if (refused) {
        return std::variant<std::string, std::string>(std::in_place_index<1>, *refused);
    }
    return std::variant<std::string, std::string>(std::in_place_index<0>, value);
}

std::string HelpText() {
    std::string text =
        "Usage: qubrelo [options]\n"
        "Saves the audio files of a sound page; opens the window.\n\n"
        "Options:\n"
        "  -h, --help                 Show this help and exit.\n"
        "  -v, --version              Show the version and exit.\n";
    for (const Setting& setting : kSettings) {
        constexpr std::size_t kColumn = 29;
        std::string left = std::string("  --") + setting.key + " " + setting.valueName;
        left.resize(std::max(left.size() + 1, kColumn), ' ');
        std::string help = setting.help;
        for (std::size_t at = help.find('\n'); at != std::string::npos;
             at = help.find('\n', at + 1)) {
            help.insert(at + 1, kColumn, ' ');
        }
        text += left + help + "\n";
    }
    text += "\nThe same keys without \"--\" may be set in\n  " + SettingsFilePath().toStdString() +
            "\nThe command line comes first, then that file, then the built-in values.\n"
            "\nOther users of this machine can see the command line, --proxy included: put a\n"
            "proxy password in that file (chmod 600) or in http_proxy and https_proxy instead.\n"
            "Messages show the password as ***, e.g. " +
            MaskedProxy("http://user:secret@proxy.example:3128") + "\n";
    return text;
}

// A value as a message shows it: a proxy without its password.
std::string Shown(Kind kind, const QString& given) {
    return kind == Kind::Proxy ? MaskedProxy(given.toStdString()) : given.toStdString();
}

// text as one word of a shell command: as it is when it holds nothing a shell reads specially,
// else in single quotes.
std::string ShellWord(const std::string& text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::string_view("/._-+,:=@%").find(c) != std::string_view::npos;
    });
    if (plain && !text.empty()) {
        return text;
    }
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

Exit Refused(std::string message) {
    return Exit{.exitCode = 2, .out = {}, .err = std::move(message)};
}

}  // namespace

QString SettingsFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        // Relative values are to be ignored, as the base-directory rules say.
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/qubrelo/qubrelo.conf");
}

std::optional<std::string> PrivateSettingsCommand(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable() ||
        (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) == 0) {
        return std::nullopt;
    }
    const QSettings settings(path, QSettings::IniFormat);
    const QVariant stored = settings.value(QStringLiteral("proxy"));
    // An unquoted value with a comma comes back as a list; the password may be in any part.
    const std::string proxy =
        (stored.typeId() == QMetaType::QStringList ? stored.toStringList().join(u',')
                                                   : stored.toString())
            .toStdString();
    if (MaskedProxy(proxy) == proxy) {
        return std::nullopt;
    }
    return "chmod 600 " + ShellWord(path.toStdString());
}

std::variant<Overrides, Exit> ParseCommandLine(const QStringList& arguments,
                                               std::string_view version) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption showVersion({QStringLiteral("v"), QStringLiteral("version")}, {});
    parser.addOption(help);
    parser.addOption(showVersion);
    for (const Setting& setting : kSettings) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(setting.key), {},
                                            QString::fromLatin1(setting.valueName)));
    }
    if (!parser.parse(arguments)) {
        return Refused("qubrelo: " + parser.errorText().toStdString() + "\n" + kTryHelp);
    }
    if (!parser.positionalArguments().isEmpty()) {
        // It may be a proxy that lost its option ("--proxy= URL").
        return Refused("qubrelo: unexpected argument '" +
                       MaskedProxy(parser.positionalArguments().constFirst().toStdString()) +
                       "'\n" + kTryHelp);
    }
    if (parser.isSet(help)) {
        return Exit{.exitCode = 0, .out = HelpText(), .err = {}};
    }
    if (parser.isSet(showVersion)) {
        return Exit{.exitCode = 0, .out = "qubrelo " + std::string(version) + "\n", .err = {}};
    }
    Overrides overrides;
    for (const Setting& setting : kSettings) {
        const QString key = QString::fromLatin1(setting.key);
        if (!parser.isSet(key)) {
            continue;
        }
        const QString given = parser.value(key);
        auto checked = Checked(setting.kind, given, /*relativeDirectoryAllowed=*/true);
        if (checked.index() == 1) {
            return Refused("qubrelo: --" + std::string(setting.key) + " '" +
                           Shown(setting.kind, given) + "' " + std::get<1>(checked) + "\n" +
                           kTryHelp);
        }
        overrides.*setting.member = std::move(std::get<0>(checked));
    }
    return overrides;
}

std::variant<Overrides, Exit> ReadSettingsFile(const QString& path) {
    const std::string where = "qubrelo: " + path.toStdString() + ": ";
    if (!QFileInfo::exists(path)) {
        return Overrides{};
    }
    if (QFile file(path); !file.open(QIODevice::ReadOnly)) {
        return Refused(where + "cannot be read: " + file.errorString().toStdString() + "\n");
    }
    const QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        return Refused(where + "is not a valid settings file (INI, key=value lines)\n");
    }
    Overrides overrides;
    for (const QString& key : settings.allKeys()) {
        const auto setting =
            std::find_if(kSettings.begin(), kSettings.end(),
                         [&key](const Setting& known) { return key == QLatin1String(known.key); });
        if (setting == kSettings.end()) {
            return Refused(where + "unknown key '" + key.toStdString() + "'\n");
        }
        const QVariant stored = settings.value(key);
        if (stored.typeId() != QMetaType::QString) {
            // QSettings reads an unquoted value with a comma as a list.
            return Refused(where + "key '" + key.toStdString() +
                           "' holds a list; put a value with a comma in double quotes\n");
        }
        const QString given = stored.toString();
        auto checked = Checked(setting->kind, given, /*relativeDirectoryAllowed=*/false);
        if (checked.index() == 1) {
            return Refused(where + "key '" + key.toStdString() + "' value '" +
                           Shown(setting->kind, given) + "' " + std::get<1>(checked) + "\n");
        }
        overrides.*setting->member = std::move(std::get<0>(checked));
    }
    return overrides;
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
    };
}

std::variant<RunOptions, Exit> LoadRunOptions(const QStringList& arguments,
                                              const HostValues& builtIn, std::string_view version,
                                              const QString& settingsPath) {
    auto commandLine = ParseCommandLine(arguments, version);
    if (auto* exit = std::get_if<Exit>(&commandLine)) {
        return std::move(*exit);
    }
    auto file = ReadSettingsFile(settingsPath);
    if (auto* exit = std::get_if<Exit>(&file)) {
        return std::move(*exit);
    }
    return Resolve(builtIn, std::get<Overrides>(file), std::get<Overrides>(commandLine));
}

}  // namespace qubrelo::options
