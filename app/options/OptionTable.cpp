/*
 * Holds every option of both programs in one constant array, kOptions, and answers questions about
 * it: which spellings a program's command line accepts, which row a settings key names, and what
 * help text a program shows in a language. Each row carries two ProgramUse values, one for the
 * window and one for qubrelo-get. These are built by Listed, ListedFirst and Unlisted, or are
 * kNotTaken where that program does not take the option. HelpRows lays the rows out through
 * HelpRow, which pads the spellings to the program's column and indents every further line of text
 * to that same column.
 */
#include "app/options/OptionTable.h"

#include <algorithm>
#include <array>

namespace qubrelo::options {

namespace {

// All fields are false: the program neither accepts the option nor lists it.
constexpr ProgramUse kNotTaken{};

// Accepted and listed in table order; the two HelpLines are the English and the Chinese rows.
constexpr ProgramUse Listed(HelpLine english, HelpLine chinese) {
    return {.takes = true, .listed = true, .first = false, .english = english, .chinese = chinese};
}

// The window's help opens with the requests that end the run; qubrelo-get's closes with them.
constexpr ProgramUse ListedFirst(HelpLine english, HelpLine chinese) {
    return {.takes = true, .listed = true, .first = true, .english = english, .chinese = chinese};
}

// Accepted on the command line but kept out of the help, so HelpRows skips it and its HelpLines
// stay empty.
constexpr ProgramUse Unlisted() {
    return {.takes = true, .listed = false, .first = false, .english = {}, .chinese = {}};
}

// In the order qubrelo-get's help lists them; the window lists its own in the same order.
constexpr std::array kOptions = {
    OptionRow{OptionId::List, 'l', "list", false, false, kNotTaken,
              Listed({"", "Only look up and list the bitrates; save nothing."},
                     {"", "只查询并列出可用的码率，不保存"})},
    OptionRow{OptionId::Bitrate, 'b', "bitrate", true, false, kNotTaken,
              Listed({"BITRATE",
                      "Which file to save: 32, 64, 128, source or best\n"
                      "(default; the first of 128, 64, 32 that exists)."},
                     {"码率",
                      "保存哪个文件：32、64、128、source 或 best（默认；\n"
                      "依次取 128、64、32 中第一个可用的）"})},
    OptionRow{OptionId::Dir, 'd', "dir", true, true,
              Listed({"DIR", "Save files into DIR, not the current directory."},
                     {"目录", "把文件保存到该目录（默认：当前目录）"}),
              Listed({"DIR", "Save into DIR (default: the current directory)."},
                     {"目录", "保存到该目录（默认：当前目录）"})},
    OptionRow{OptionId::Output, 'o', "output", true, false, kNotTaken,
              Listed({"TEMPLATE",
                      "File name template (default\n"
                      "{id}-{prefix}{datetime}.MP3); fields: {id} the sound\n"
                      "ID, {bitrate} 32, 64, 128 or source, {prefix} the\n"
                      "window's bitrate prefix (such as 128BT----, empty for\n"
                      "the source), {datetime} the window's date and time,\n"
                      "{date} the date, {time} the time, {ext} the extension\n"
                      "MP3; {{ and }} are literal braces. In a value the\n"
                      "characters Windows refuses (< > : \" | ? * / \\ and\n"
                      "controls), leading dots and trailing dots and spaces\n"
                      "become _ (a:b gives a_b), and a device name such as\n"
                      "CON gets _ after it."},
                     {"模板",
                      "文件名模板（默认 {id}-{prefix}{datetime}.MP3），字段：\n"
                      "{id} 声音 ID，{bitrate} 32、64、128 或 source，\n"
                      "{prefix} 窗口的码率前缀（如 128BT----，源音频为空），\n"
                      "{datetime} 窗口的日期时间，{date} 日期，{time} 时间，\n"
                      "{ext} 扩展名 MP3；{{ 和 }} 为字面的花括号；字段值中\n"
                      "Windows 不接受的字符（< > : \" | ? * / \\ 和控制\n"
                      "字符）、开头的点、结尾的点和空格换成 _（a:b 成为\n"
                      "a_b），CON 等设备名后加 _"})},
    OptionRow{OptionId::NoClobber, 'n', "no-clobber", false, false, kNotTaken,
              Listed({"",
                      "Skip a link whose file name is taken (default: add\n"
                      "(2), (3)... to the name)."},
                     {"", "文件名已被占用时跳过该链接（默认：名字加上 (2)、(3)…）"})},
    OptionRow{OptionId::Input, 'i', "input", true, false, kNotTaken,
              Listed({"FILE",
                      "Read more links from FILE, one a line; - is standard\n"
                      "input; blank lines and lines starting with # are\n"
                      "skipped."},
                     {"文件",
                      "从文件读取更多链接，每行一个；- 为标准输入；\n"
                      "跳过空行和以 # 开头的行"})},
    OptionRow{OptionId::Jobs, 'j', "jobs", true, false, kNotTaken,
              Listed({"N", "Work on up to N links at once (default 4, at most 16)."},
                     {"N", "同时处理至多 N 个链接（默认 4，至多 16）"})},
    OptionRow{OptionId::LimitRate, 0, "limit-rate", true, false, kNotTaken,
              Listed({"RATE",
                      "Receive at most RATE bytes a second in the whole run,\n"
                      "all links together; k, M and G multiply by 1024\n"
                      "(default: no limit; e.g. --limit-rate 500k)."},
                     {"速率",
                      "整个运行（所有链接合计）每秒至多接收的字节数；k、M、G\n"
                      "为 1024 的倍数（默认不限；例如 --limit-rate 500k）"})},
    OptionRow{OptionId::Retries, 0, "retries", true, false, kNotTaken,
              Listed({"N",
                      "Try a lookup or a save that failed on the way again up\n"
                      "to N times, 0 to 20 (default 3), after 1 s, 2 s, 4 s\n"
                      "and so on, at most 30 s (e.g. --retries 5)."},
                     {"N",
                      "查询或保存中途失败时至多重试 N 次，0 到 20（默认\n"
                      "3），间隔 1、2、4… 秒，至多 30 秒（例如 --retries 5）"})},
    OptionRow{OptionId::Timeout, 0, "timeout", true, false, kNotTaken,
              Listed({"SECONDS",
                      "A lookup not answered in SECONDS, or a save that gets\n"
                      "less than 1 KiB in SECONDS, times out; 1 to 3600\n"
                      "(default 30 and 60; e.g. --timeout 20)."},
                     {"秒数",
                      "查询该秒数内没有答复、保存该秒数内收到不足 1 KiB 即\n"
                      "为超时；1 到 3600（默认 30 和 60；例如 --timeout 20）"})},
    OptionRow{OptionId::Json, 0, "json", false, false, kNotTaken,
              Listed({"",
                      "Write one JSON line per link on standard output, in\n"
                      "the order of the input, then one line\n"
                      "{\"summary\": ...} with the run's figures."},
                     {"",
                      "每个链接在标准输出上输出一行 JSON，按输入顺序；最后\n"
                      "一行 {\"summary\": ...} 是整个运行的统计"})},
    OptionRow{OptionId::Quiet, 'q', "quiet", false, false, kNotTaken,
              Listed({"",
                      "Write only failures on standard error, and no summary\n"
                      "at the end."},
                     {"", "标准错误上只输出失败，结尾不输出统计"})},
    OptionRow{
        OptionId::SiteDomain, 0, "site-domain", true, true,
        Listed({"TEXT", "The site's domain text, counted in pasted links."},
               {"域名", "站点域名，粘贴的链接按它识别"}),
        Listed({"TEXT", "The site's domain for this run."}, {"域名", "本次运行使用的站点域名"})},
    OptionRow{OptionId::ApiHost, 0, "api-host", true, true,
              Listed({"HOST[:PORT]", "Host of the sound-information service."},
                     {"主机", "查询服务主机（可带 :端口）"}),
              Listed({"HOST",
                      "The sound-information host for this run (with an\n"
                      "optional :port)."},
                     {"主机", "本次运行使用的查询服务主机（可带 :端口）"})},
    OptionRow{
        OptionId::StaticHost, 0, "static-host", true, true,
        Listed({"HOST[:PORT]", "Host of the audio files."}, {"主机", "音频文件主机（可带 :端口）"}),
        Listed({"HOST",
                "The audio-file host for this run (with an optional\n"
                ":port)."},
               {"主机", "本次运行使用的音频文件主机（可带 :端口）"})},
    OptionRow{OptionId::UpdateHost, 0, "update-host", true, true,
              Listed({"HOST[:PORT]", "Host of the update notice."},
                     {"主机", "更新通知主机（可带 :端口）"}),
              kNotTaken},
    OptionRow{OptionId::Proxy, 0, "proxy", true, true,
              Listed({"URL",
                      "Connect through this proxy,\n"
                      "[scheme://][user[:password]@]host[:port]; without\n"
                      "it, http_proxy, https_proxy and no_proxy apply."},
                     {"代理",
                      "经由该代理连接，\n"
                      "[scheme://][用户[:密码]@]host[:port]；不给出时\n"
                      "按 http_proxy、https_proxy 和 no_proxy"}),
              Listed({"URL",
                      "Look up and save through this proxy (host:port or\n"
                      "scheme://[user[:password]@]host[:port])."},
                     {"代理",
                      "查询和保存经由该代理（host:port 或 "
                      "scheme://[用户[:密码]@]host[:port]）"})},
    // The window reads and ignores the settings file's archive=.
    OptionRow{OptionId::Archive, 0, "archive", true, true, kNotTaken,
              Listed({"FILE",
                      "Skip the sounds FILE lists, at the bitrate that would\n"
                      "be saved, and add each file saved to it: run the same\n"
                      "list every day, save only what is new. One\n"
                      "\"ID BITRATE\" a line, such as \"4242 128\"; # starts a\n"
                      "comment. E.g. --archive ~/Music/saved.txt"},
                     {"文件",
                      "跳过该文件中已有的声音（按将要保存的码率），每保存一个\n"
                      "文件就把它记入该文件：每天运行同一份列表，只保存新的；\n"
                      "每行一条 \"ID 码率\"，如 \"4242 128\"，# 开头为注释。\n"
                      "例如 --archive ~/Music/saved.txt"})},
    OptionRow{OptionId::NoArchive, 0, "no-archive", false, false, kNotTaken,
              Listed({"",
                      "Use no archive this run, not even the settings\n"
                      "file's archive=. E.g. qubrelo-get --no-archive 4242"},
                     {"",
                      "本次运行不使用归档文件，设置文件中的 archive= 也不用。\n"
                      "例如 qubrelo-get --no-archive 4242"})},
    OptionRow{OptionId::Help, 'h', "help", false, false,
              ListedFirst({"", "Show this help and exit."}, {"", "显示本帮助"}),
              Listed({"", "Show this help."}, {"", "显示本帮助"})},
    OptionRow{OptionId::Version, 'V', "version", false, false,
              ListedFirst({"", "Show the version and exit."}, {"", "显示版本"}),
              Listed({"", "Show the version."}, {"", "显示版本"})},
    // The window's older spelling of --version, kept for those who learnt it.
    OptionRow{OptionId::Version, 'v', "", false, false, Unlisted(), kNotTaken},
};

// The column of the help's text: the window's spellings are longer ("HOST[:PORT]").
std::size_t HelpColumn(Program program) { return program == Program::Window ? 33 : 27; }

// The columns a terminal gives text: two for each character past ASCII (the help's Chinese).
std::size_t Columns(std::string_view text) {
    // Counts bytes: an ASCII byte is one column, a UTF-8 lead byte (0xC0 and up) two, and a
    // continuation byte (0x80 to 0xBF) none, so each multi-byte character counts as two. Example:
    // "目录" is six bytes and four columns.
    std::size_t columns = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            ++columns;
        } else if (byte >= 0xC0) {
            columns += 2;
        }
    }
    return columns;
}

// One option of the help: its spellings, then its text in the column after them.
std::string HelpRow(const OptionRow& row, const HelpLine& line, std::size_t column) {
    // Rows without a short name start with six spaces, so their "--" lines up with the "--" after
    // "  -x, ".
    std::string left =
        row.shortName != 0 ? std::string("  -") + row.shortName + ", --" : std::string("      --");
    // The window's "-v" row has an empty long name but is never listed, so every row that reaches
    // here has one.
    left += row.longName;
    if (row.takesValue) {
        left += " ";
        left += line.valueName;
    }
    // Pads with at least one space: min caps the subtraction at column - 1, so a spelling as wide
    // as the column or wider gets one space instead of an unsigned wrap. Example: qubrelo-get's "
    // -d, --dir DIR" is 15 columns and gets 12 spaces to reach 27; the window's "      --api-host
    // HOST[:PORT]" is 28 and gets 5 to reach 33.
    left.append(std::max<std::size_t>(1, column - std::min(column - 1, Columns(left))), ' ');
    std::string text(line.text);
    // After each '\n', column spaces are inserted so each further line of text starts under the
    // first. The next search starts just after the '\n', inside the inserted spaces, which hold no
    // '\n'.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        text.insert(at + 1, column, ' ');
    }
    // Every row ends with exactly one '\n', a one-line text included.
    return left + text + "\n";
}

}  // namespace

// The span views the constant array, so it stays valid for the whole run.
std::span<const OptionRow> OptionTable() { return kOptions; }

// The window's "-v" row shares OptionId::Version but has no long name, so the longName test picks
// the "--version" row. Every OptionId has a row with a long name in kOptions, so the search finds
// one and its result is dereferenced directly.
const OptionRow& RowOf(OptionId id) {
    return *std::find_if(kOptions.begin(), kOptions.end(), [id](const OptionRow& row) {
        return row.id == id && !row.longName.empty();
    });
}

// Every lookup of a row by program goes through this choice between the row's window use and its
// qubrelo-get use.
const ProgramUse& UseBy(const OptionRow& row, Program program) {
    return program == Program::Window ? row.window : row.get;
}

// Table order is kept, and the id is passed as an int so the reader hands it back as Argument::id.
// The window takes both Version rows, so "-V", "--version" and "-v" all give OptionId::Version.
// qubrelo-get takes neither "-v" nor --update-host.
std::vector<OptionSpec> OptionSpecs(Program program) {
    std::vector<OptionSpec> specs;
    for (const OptionRow& row : kOptions) {
        // Rows the program does not take are left out, so the reader reports their spellings as
        // unknown options.
        if (UseBy(row, program).takes) {
            specs.push_back(
                {row.shortName, row.longName, row.takesValue, static_cast<int>(row.id)});
        }
    }
    return specs;
}

// Only rows marked settingsKey match, and the key must equal the long name exactly, case included.
// The keys are "dir", "site-domain", "api-host", "static-host", "update-host", "proxy" and
// "archive"; "list", for one, gives nullptr.
const OptionRow* SettingsKeyRow(std::string_view key) {
    const auto found = std::find_if(kOptions.begin(), kOptions.end(), [key](const OptionRow& row) {
        return row.settingsKey && row.longName == key;
    });
    return found == kOptions.end() ? nullptr : &*found;
}

std::string HelpRows(Program program, Language language) {
    std::string rows;
    // Two passes over the table, in table order within each: first the rows marked first, then the
    // rest. The window shows Help and Version first and then its other listed options. qubrelo-get
    // marks nothing first, so its Help and Version come last, where the table holds them.
    for (const bool first : {true, false}) {
        for (const OptionRow& row : kOptions) {
            const ProgramUse& use = UseBy(row, program);
            if (use.listed && use.first == first) {
                // Both languages share the program's column, which Columns measures with each
                // Chinese character counted as two columns.
                rows += HelpRow(row, language == Language::English ? use.english : use.chinese,
                                HelpColumn(program));
            }
        }
    }
    return rows;
}

}  // namespace qubrelo::options
