/*
 * Splits a command line into options and positional words against a table of OptionSpec entries.
 * Long options are looked up by the text after "--" and before any "=", short ones letter by
 * letter inside a word such as "-ab". A short letter that takes a value swallows the rest of its
 * word, or else the next argument. Unknown options are collected rather than stopping the scan, so
 * one error can name them all, while a missing or unwanted value ends the scan at once.
 */
#include "app/options/CommandLine.h"

#include <algorithm>

namespace qubrelo::options {

namespace {

const OptionSpec* FindLong(std::span<const OptionSpec> specs, std::string_view name) {
    const auto found = std::find_if(specs.begin(), specs.end(), [name](const OptionSpec& spec) {
        return !spec.longName.empty() && spec.longName == name;
    });
    return found == specs.end() ? nullptr : &*found;
}

const OptionSpec* FindShort(std::span<const OptionSpec> specs, char letter) {
    const auto found = std::find_if(specs.begin(), specs.end(), [letter](const OptionSpec& spec) {
        return spec.shortName != 0 && spec.shortName == letter;
    });
    return found == specs.end() ? nullptr : &*found;
}

CommandLineError ValueError(CommandLineError::Kind kind, std::string shown) {
    return CommandLineError{.kind = kind, .options = {std::move(shown)}, .words = {}};
}

}  // namespace

std::variant<std::vector<Argument>, CommandLineError> ReadCommandLine(
    std::span<const OptionSpec> specs, const std::vector<std::string>& args) {
    std::vector<Argument> found;
    // Gathers every unknown option over the whole line; it is returned only after the scan, in
    // place of all found arguments.
    CommandLineError unknown{
        .kind = CommandLineError::Kind::UnknownOption, .options = {}, .words = {}};
    bool optionsEnded = false;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& arg = args[index];
        // A lone "-", any word not starting with "-", and every word after "--" are positional.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            found.push_back({.id = kPositional, .shown = arg, .value = arg});
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
            const std::string shown = arg.substr(0, equals);
            // Looked up by the name without "--" and "=": "--x=1" is found as "x" and shown as
            // "--x".
            const OptionSpec* spec = FindLong(specs, std::string_view(shown).substr(2));
            if (spec == nullptr) {
                unknown.options.push_back(shown);
                unknown.words.push_back(shown.substr(2));
                continue;
            }
            Argument argument{.id = spec->id, .shown = shown, .value = {}};
            if (!spec->takesValue) {
                if (equals != std::string::npos) {
                    return ValueError(CommandLineError::Kind::UnexpectedValue, shown);
                }
            } else if (equals != std::string::npos) {
                argument.value = arg.substr(equals + 1);
            } else if (index + 1 < args.size()) {
                // The next argument is taken whatever it holds, even when it starts with "-".
                argument.value = args[++index];
            } else {
                return ValueError(CommandLineError::Kind::MissingValue, shown);
            }
            found.push_back(std::move(argument));
            continue;
        }
        bool wordUnknown = false;
        for (std::size_t at = 1; at < arg.size(); ++at) {
            const std::string shown = std::string("-") + arg[at];
            const OptionSpec* spec = FindShort(specs, arg[at]);
            if (spec == nullptr) {
                unknown.options.push_back(shown);
                wordUnknown = true;
                continue;
            }
            Argument argument{.id = spec->id, .shown = shown, .value = {}};
            if (spec->takesValue) {
                // With -o taking a value, "-ofile" gives "file", and "-vo x" gives -v, then -o
                // with "x"; the break ends the word there.
                if (at + 1 < arg.size()) {
                    argument.value = arg.substr(at + 1);
                } else if (index + 1 < args.size()) {
                    argument.value = args[++index];
                } else {
                    return ValueError(CommandLineError::Kind::MissingValue, shown);
                }
                found.push_back(std::move(argument));
                break;
            }
            found.push_back(std::move(argument));
        }
        if (wordUnknown) {
            // The word's letters up to any "=": for "-qz=1" with z unknown, "qz". Without "=",
            // find gives npos, and substr clamps the huge count to the word's end.
            unknown.words.push_back(arg.substr(1, arg.find('=') - 1));
        }
    }
    // Unknown options outrank found ones, but a value error earlier in the scan has already
    // returned instead.
    if (!unknown.options.empty()) {
        return unknown;
    }
    return found;
}

}  // namespace qubrelo::options
