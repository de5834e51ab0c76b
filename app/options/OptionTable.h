#pragma once

// Every option of both programs in one table: its spellings, whether it takes a value, which
// programs take it, and its help line in both languages. The window's and qubrelo-get's parsers
// and the help of both are made from it, so a spelling the two share cannot drift apart.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/options/CommandLine.h"
#include "app/options/Language.h"

namespace qubrelo::options {

enum class Program { Window, Get };

// What an option means; the same in every program that takes it. The command-line reader gives
// it as Argument::id (static_cast<int>).
enum class OptionId {
    List,
    Bitrate,
    Dir,
    Output,
    NoClobber,
    Input,
    Jobs,
    LimitRate,
    Retries,
    Timeout,
    Json,
    Quiet,
    SiteDomain,
    ApiHost,
    StaticHost,
    UpdateHost,
    Proxy,
    Archive,
    NoArchive,
    Help,
    Version,
};

// An option's row in one language of one program's help. A text line breaks at '\n'; the help
// sets the next line under the text's column.
struct HelpLine {
    std::string_view valueName;  // after the spelling, for an option that takes a value
    std::string_view text;
};

// How one program takes an option.
struct ProgramUse {
    bool takes = false;
    bool listed = false;  // in the help; an older spelling kept for habit is not
    bool first = false;   // listed before the rest, whatever the table's order
    HelpLine english;
    HelpLine chinese;
};

struct OptionRow {
    OptionId id;
    char shortName;             // 0: none
    std::string_view longName;  // empty: none; also the settings file's key
    bool takesValue;
    bool settingsKey;  // the settings file may set it under longName
    ProgramUse window;
    ProgramUse get;
};

std::span<const OptionRow> OptionTable();

// The row that spells `id` out in full ("--version", not the window's "-v").
const OptionRow& RowOf(OptionId id);

const ProgramUse& UseBy(const OptionRow& row, Program program);

// The spellings `program` understands, for ReadCommandLine.
std::vector<OptionSpec> OptionSpecs(Program program);

// The row the settings file's key names; nullptr for a key the file may not hold.
const OptionRow* SettingsKeyRow(std::string_view key);

// The help's rows of `program` in `language`: spellings, then the text at the program's column.
std::string HelpRows(Program program, Language language);

}  // namespace qubrelo::options
