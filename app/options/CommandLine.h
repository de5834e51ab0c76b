#pragma once

// The one command-line reader of both programs: GNU-style options from a table. Each program
// turns what it finds into its own values and its own messages.

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qubrelo::options {

struct OptionSpec {
    char shortName;             // 0: none ("-d")
    std::string_view longName;  // empty: none ("--dir")
    bool takesValue;
    int id;  // the program's own name for the option; several spellings may share one
};

// An argument that is no option (a link, or anything after "--") has this id.
inline constexpr int kPositional = -1;

struct Argument {
    int id = kPositional;
    std::string shown;  // the option as written ("--dir", "-d"); for a positional, the text
    std::string value;  // the option's value, or the positional's text
};

struct CommandLineError {
    enum class Kind { UnknownOption, MissingValue, UnexpectedValue };
    Kind kind;
    // UnknownOption: each unknown option as written ("--colour", "-x"), in order. The others: the
    // option whose value is missing or not wanted ("--dir", "--help").
    std::vector<std::string> options;
    // UnknownOption: each unknown option's whole word without its dashes and value ("colour",
    // "platform" for "-platform"), as older versions of the window named them.
    std::vector<std::string> words;
};

// args without the program's name. Understood: "--name value", "--name=value", "-d value",
// "-dvalue", several flags in one word ("-lq", a valued one last takes the rest), "--" ending
// the options; a "-" alone is positional. Options and positionals keep their order. Every
// unknown option is gathered; a missing or unwanted value ends the reading at once.
std::variant<std::vector<Argument>, CommandLineError> ReadCommandLine(
    std::span<const OptionSpec> specs, const std::vector<std::string>& args);

}  // namespace qubrelo::options
